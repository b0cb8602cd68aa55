#pragma once
// Text conversions at the Win32 boundary: the rest of the program speaks UTF-8, the system
// speaks UTF-16. Both directions are lossy in the same way: whatever is not well-formed becomes
// U+FFFD, so a converted text is always valid.

#include <string>
#include <string_view>

namespace orv::platform::win32 {

// UTF-8 to UTF-16; each maximal ill-formed subpart becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (FormatMessageW), without the trailing line break; the
// decimal code when the system has no text for it.
std::string error_text(unsigned long code);

}  // namespace orv::platform::win32
