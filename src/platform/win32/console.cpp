#include "platform/console.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/find_rules.h"
#include "platform/win32/wide.h"

namespace orv::platform {

// Nothing to prepare: a stream without a handle is told apart at each write, and a pipe whose
// reader is gone gives a write error, not a signal.
void init_console() {}

bool write_stream(Stream stream, std::string_view bytes, std::string& error) {
  const HANDLE h = ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A process started without this stream: what would go there is dropped.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
  DWORD mode = 0;
  const bool is_console = ::GetConsoleMode(h, &mode) != 0;
  if (win32::console_needs_utf16(is_console, is_console ? ::GetConsoleOutputCP() : 0)) {
    const std::wstring text = win32::widen(bytes);
    size_t done = 0;
    while (done < text.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 16384));
      // Never half a surrogate pair at the end of a piece.
      if (chunk > 1 && done + chunk < text.size() && text[done + chunk - 1] >= 0xD800 &&
          text[done + chunk - 1] <= 0xDBFF) {
        --chunk;
      }
      DWORD written = 0;
      if (!::WriteConsoleW(h, text.data() + done, chunk, &written, nullptr) || written == 0) {
        error = win32::error_text(::GetLastError());
        return false;
      }
      done += written;
    }
    return true;
  }
  const uint32_t failed = win32::write_pieces(bytes, 1u << 20, [h](std::string_view piece, uint32_t& written) {
    DWORD n = 0;
    if (!::WriteFile(h, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) {
      return static_cast<uint32_t>(::GetLastError());
    }
    written = n;
    return uint32_t{0};
  });
  if (failed != 0) {
    error = win32::error_text(failed);
    return false;
  }
  return true;
}

}  // namespace orv::platform
