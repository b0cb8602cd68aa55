#pragma once
// Standard output and standard error of the console program: raw UTF-8 bytes, line feeds only.

#include <string>
#include <string_view>

namespace orv::platform {

enum class Stream { Out, Err };

// Prepares the process for console output: a closed standard stream is connected to the null
// device (so its output is dropped silently and no later open takes its number), and a closed
// pipe becomes a write error instead of a signal.
void init_console();

// Writes all of `bytes` to the stream. On failure returns false and puts the system's error
// text into `error`.
bool write_stream(Stream stream, std::string_view bytes, std::string& error);

}  // namespace orv::platform
