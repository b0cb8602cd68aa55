#pragma once
// Plain file chores of the log and the report files: raw bytes written as they are (no line-end
// translation), names of a folder's entries, removing a file, creating an empty one.

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace orv::platform {

// Creates or truncates the file for writing; its descriptor, or -1 with `ec` set. With
// `new_only` an existing entry of any kind (a link too, never followed) is left alone and the
// call fails with the system's "file exists" error.
int open_for_writing(const std::string& path, std::error_code& ec, bool new_only = false);

// Writes all of `len` bytes (interruptions and short writes handled).
std::error_code write_all(int fd, const char* data, size_t len);

// Closes a descriptor of open_for_writing; the error of the close, if any.
std::error_code close_file(int fd);

// How opening a file to append to went.
enum class OpenResult { opened, not_regular, failed };

// The file opened for appending in binary mode, not inherited by child processes; null when it
// cannot be opened. Only a regular file is opened, and opening never waits: a FIFO, a device or
// a folder at `path` gives null with `how` set to not_regular.
std::FILE* open_append(const std::string& path, OpenResult* how = nullptr);

// Creates the file when it is missing; leaves an existing one as it is. Like open_append, it
// never waits and leaves anything but a regular file alone (not_regular).
OpenResult create_if_missing(const std::string& path);

// The names of a folder's entries, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> entry_names(const std::string& dir);

// Removes the entry at `path` unless it is a folder; a link goes as a link, never followed.
void remove_unless_folder(const std::string& path);

}  // namespace orv::platform
