#pragma once
// Internals of the logging module, visible for its tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ks_kit/logging.h"
#include "platform/clock.h"

namespace orv::logging::detail {

// "orv_app=info,frontend=info": a target is admitted by the most specific directive naming it
// or one of its "::" parents; a bare level sets the default for all other targets.
class Filter {
 public:
  static Filter parse(std::string_view text);
  bool admits(std::string_view target, Level level) const;

 private:
  std::vector<std::pair<std::string, int>> directives_;
  int default_level_ = 99;  // nothing admitted
};

// The day number of a dated file name ("<anything>.YYYY-MM-DD", loosely), or nothing.
std::optional<int64_t> dated_day(std::string_view name);

// Deletes the files (never folders) in `dir` whose dated name is 15 or more days before `today`.
void clean_old_files(const std::string& dir, int64_t today);

// Makes a message fit on one line: valid UTF-8, control characters escaped (\n, \r, \xHH).
std::string one_line(std::string_view msg);

std::string file_line(orv::platform::SysTime t, int64_t offset_s, Level level, std::string_view target,
                      std::string_view msg);
std::string ring_line(orv::platform::SysTime t, int64_t offset_s, std::string_view level_text,
                      std::string_view msg);

// Says once per process, on standard error, that the log file at `path` is not a regular file
// (a FIFO, a device, a folder) and that log lines stay in memory.
void say_not_regular(const std::string& path);

// The daily writer behind one background thread: "<dir>/<prefix>.<UTC date>", appended to,
// switching files with the first line of a new UTC day. The queue drops new lines when full.
// Only a regular file is written: a day whose file is anything else loses its lines.
class FileWriter {
 public:
  FileWriter(std::string dir, std::string prefix, size_t capacity);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Never waits; false when the line was dropped.
  bool offer(std::string line, int64_t utc_day);
  // Waits until everything offered so far is written, at most `limit`. True when done.
  bool flush(std::chrono::milliseconds limit);
  void start();  // starts the writer thread (throws when it cannot)

 private:
  void run();
  void write_batch(std::deque<std::pair<std::string, int64_t>>& batch);

  std::string dir_, prefix_;
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable has_work_;
  std::condition_variable idle_;
  std::deque<std::pair<std::string, int64_t>> queue_;
  bool busy_ = false;
  FILE* file_ = nullptr;
  int64_t file_day_ = INT64_MIN;
  bool day_given_up_ = false;  // file_day_'s file is not a regular file
};

}  // namespace orv::logging::detail
