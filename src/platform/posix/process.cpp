/*
 * Reads this process's memory figures from Linux's /proc text files, scaling pages or kB to bytes.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orv::platform {

uint64_t rss_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return 0;
  // statm counts pages: 500 resident pages of 4096 bytes give 2048000.
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page);
}

uint64_t peak_rss_bytes() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      unsigned long long v = 0;
      if (std::sscanf(line + 6, "%llu", &v) == 1) kb = v;
      break;
    }
  }
  std::fclose(f);
  // A status text without a readable VmHWM line leaves kb at 0, so the result is 0 too.
  return kb * 1024;
}

}  // namespace orv::platform
