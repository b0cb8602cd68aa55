// The JSON form of the drive list, the same for every platform's drive source.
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

}  // namespace orv::scanner
