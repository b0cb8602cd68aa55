#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace orv::platform {

// The command line as the system holds it (UTF-16), split by the system's rules; argc and argv
// of the C runtime are not used, as they went through the ANSI code page.
std::vector<std::string> command_line_args(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace orv::platform
