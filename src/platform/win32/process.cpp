#include "platform/process.h"

#include <windows.h>
#include <psapi.h>

namespace orv::platform {
namespace {

bool memory_counters(PROCESS_MEMORY_COUNTERS& pmc) {
  pmc.cb = sizeof pmc;
  return ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc) != 0;
}

}  // namespace

// The working set stands for the resident memory.
uint64_t rss_bytes() {
  PROCESS_MEMORY_COUNTERS pmc;
  return memory_counters(pmc) ? pmc.WorkingSetSize : 0;
}

uint64_t peak_rss_bytes() {
  PROCESS_MEMORY_COUNTERS pmc;
  return memory_counters(pmc) ? pmc.PeakWorkingSetSize : 0;
}

}  // namespace orv::platform
