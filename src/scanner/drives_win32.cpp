// The drive list of the Windows build: the drive letters, from the platform layer.
#include "platform/letter_drives.h"
#include "scanner/drives.h"

namespace orv::scanner {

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
