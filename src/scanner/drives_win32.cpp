// The drive list of the Windows build: the drive letters, from the platform layer.
#include "platform/letter_drives.h"
#include "platform/utf8.h"
#include "scanner/drives.h"

namespace orv::scanner {

nlohmann::ordered_json DriveInfo::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["letter"] = orv::platform::lossy_utf8(letter);
  j["kind"] = kind;
  j["label"] = orv::platform::lossy_utf8(label);
  j["total"] = total;
  j["free"] = free;
  return j;
}

nlohmann::ordered_json drives_to_json(const std::vector<DriveInfo>& drives) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& d : drives) arr.push_back(d.to_json());
  return arr;
}

std::vector<DriveInfo> list_drives() {
  std::vector<DriveInfo> out;
  try {
    for (auto& d : orv::platform::letter_drives()) {
      out.push_back(DriveInfo{std::move(d.letter), std::move(d.kind), std::move(d.label), d.total, d.free});
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace orv::scanner
