#pragma once
// Windows: the drive letters in use, each with its drive type, volume label and space figures.

#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

struct LetterDrive {
  std::string letter;  // "C:"
  std::string kind;    // the kind word of its drive type
  std::string label;   // empty when there is none or it cannot be read
  uint64_t total = 0;  // 0 when it cannot be read
  uint64_t free = 0;   // the free bytes available to the calling user; 0 when it cannot be read
};

// The drives from A: to Z:, in letter order. Never fails: a value that cannot be read stays
// empty or zero.
std::vector<LetterDrive> letter_drives();

// "可移动", "本地磁盘", "网络", "光驱", "内存盘" for the drive types 2 to 6; "未知" for any other.
const char* drive_kind_word(unsigned drive_type);

}  // namespace orv::platform
