/*
 * Lists the drives that have a letter, each with a word for its kind, its label and its space
 * figures. A drive whose label or space query fails still gets its row.
 */
#include "platform/letter_drives.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orv::platform {

const char* drive_kind_word(unsigned drive_type) {
  switch (drive_type) {
    case 2:
      return "可移动";
    case 3:
      return "本地磁盘";
    case 4:
      return "网络";
    case 5:
      return "光驱";
    case 6:
      return "内存盘";
    default:
      return "未知";
  }
}

std::vector<LetterDrive> letter_drives() {
  std::vector<LetterDrive> out;
  const DWORD mask = ::GetLogicalDrives();
  for (unsigned bit = 0; bit < 26; ++bit) {
    // Bit 0 stands for A and bit 2 for C, so the rows come out in letter order.
    if ((mask & (1u << bit)) == 0) continue;
    LetterDrive d;
    d.letter = {static_cast<char>('A' + bit), ':'};
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + bit), L':', L'\\', 0};
    d.kind = drive_kind_word(::GetDriveTypeW(root));
    // Zero-filled so that the length scan below stops at once, giving an empty label, when the
    // call writes nothing.
    wchar_t label[64] = {};
    ::GetVolumeInformationW(root, label, 64, nullptr, nullptr, nullptr, nullptr, 0);
    size_t len = 0;
    while (len < 64 && label[len] != 0) ++len;
    d.label = win32::narrow(std::wstring_view(label, len));
    ULARGE_INTEGER avail{}, total{}, free{};
    if (::GetDiskFreeSpaceExW(root, &avail, &total, &free)) {
      d.total = total.QuadPart;
      d.free = avail.QuadPart;  // what the calling user may fill, quotas counted, as on POSIX
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace orv::platform
