/*
 * Log lines take two paths: kit calls go through emit into a bounded in-memory ring and then on to
 * event, while module calls enter at event directly. There the filter decides, the line is
 * formatted and it joins a bounded queue with its UTC day number; one detached thread drains that
 * queue to the dated file, so callers do not wait for file writes. init publishes the shared state
 * through atomic pointers, and events are dropped while the filter pointer is still null. Process
 * exit and std::terminate are hooked to wait a limited time for the queue to run dry.
 */
#include "ks_kit/logging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ks_kit/logging_detail.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace orv::logging {
namespace detail {
namespace {

// The enum starts at Info = 0, so adding 2 leaves ranks 0 and 1 for trace and debug, which a
// filter can name although no event carries them.
int level_rank(Level l) { return static_cast<int>(l) + 2; }  // trace 0, debug 1, info 2, warn 3, error 4

// Only ASCII letters are folded, so "WARN" and "Warn" both give 3. "off" gives 99, above the
// highest event rank of 4, so nothing passes it; an unknown word gives nothing.
std::optional<int> parse_level(std::string_view s) {
  std::string t;
  for (char c : s) t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (t == "trace") return 0;
  if (t == "debug") return 1;
  if (t == "info") return 2;
  if (t == "warn") return 3;
  if (t == "error") return 4;
  if (t == "off") return 99;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits with at most one leading '+'; nothing on anything else or on overflow.
std::optional<uint64_t> parse_piece(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying: (UINT64_MAX - 9) / 10 is the largest v for which v * 10 + 9 still
    // fits, so the next line cannot wrap.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Each text is five characters wide, so the targets after it line up in the file.
const char* level5(Level l) {
  switch (l) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      break;
  }
  return " INFO";
}

}  // namespace

// An item with an unknown level is skipped and the rest still counts. "warn,orv_app=info" sets the
// default to 3 and adds one directive, orv_app at rank 2; of several bare levels the last one
// holds.
Filter Filter::parse(std::string_view text) {
  Filter f;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    // Without a comma the rest becomes empty, which ends the loop after this item.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(item)) f.default_level_ = *l;
      continue;
    }
    if (auto l = parse_level(trim(item.substr(eq + 1)))) {
      f.directives_.emplace_back(std::string(trim(item.substr(0, eq))), *l);
    }
  }
  return f;
}

// The longest matching name wins, whatever the order. With "orv_app=warn,orv_app::scan=info" an
// Info event for orv_app::scan matches both, takes the longer one and passes (2 >= 2); for
// orv_app::focus only orv_app matches, and 2 >= 3 fails.
bool Filter::admits(std::string_view target, Level level) const {
  const std::pair<std::string, int>* best = nullptr;
  for (const auto& d : directives_) {
    const std::string& t = d.first;
    // The "::" has to follow the name directly, so orv_app covers orv_app::scan but not
    // orv_application.
    const bool match = target == t || (target.size() > t.size() + 1 && target.substr(0, t.size()) == t &&
                                       target.substr(t.size(), 2) == "::");
    if (match && (!best || t.size() > best->first.size())) best = &d;
  }
  const int need = best ? best->second : default_level_;
  return level_rank(level) >= need;
}

// Reads what follows the last dot, or the whole name if there is none: "app.log.2024-03-05" splits
// into 2024, 3 and 5. Leading zeros are optional, and a third dash rejects the name.
std::optional<int64_t> dated_day(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string_view tail = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string_view piece[3];
  for (int i = 0; i < 3; ++i) {
    const size_t dash = tail.find('-');
    if (i < 2) {
      if (dash == std::string_view::npos) return std::nullopt;
      piece[i] = tail.substr(0, dash);
      tail = tail.substr(dash + 1);
    } else {
      if (dash != std::string_view::npos) return std::nullopt;
      piece[i] = tail;
    }
  }
  const auto y = parse_piece(piece[0]), m = parse_piece(piece[1]), d = parse_piece(piece[2]);
  if (!y || !m || !d) return std::nullopt;
  // These bounds keep the casts below lossless; the day is held to 31 whatever the month.
  if (*y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return orv::platform::days_from_civil(static_cast<int64_t>(*y), static_cast<unsigned>(*m),
                                        static_cast<unsigned>(*d));
}

void clean_old_files(const std::string& dir, int64_t today) {
  for (const auto& name : orv::platform::entry_names(dir)) {
    if (!orv::platform::is_valid_utf8(name)) continue;
    const auto day = dated_day(name);
    // Names without a date stay. With today at 20000, a file of day 19985 goes and one of 19986
    // stays; a date in the future gives a negative difference and stays too.
    if (!day || today - *day < 15) continue;
    // Folders stay; a link goes as a link, never followed.
    orv::platform::remove_unless_folder(orv::platform::join(dir, name));
  }
}

std::string one_line(std::string_view msg) {
  std::string s = orv::platform::lossy_utf8(msg);
  size_t i = 0;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) >= 0x20 || s[i] == '\t')) ++i;
  // A message without control characters leaves here after one scan. Otherwise the part before the
  // first one is copied as it is and escaping starts there.
  if (i == s.size()) return s;
  std::string out(s.data(), i);
  static const char hex[] = "0123456789abcdef";
  for (; i < s.size(); ++i) {
    // Unsigned, so the bytes of multi-byte UTF-8 characters count as 0x80 and above, not as
    // negative values, and pass through unchanged.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 || c == '\t') {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      // High nibble first: byte 0x1b is written as \x1b.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string file_line(orv::platform::SysTime t, int64_t offset_s, Level level, std::string_view target,
                      std::string_view msg) {
  std::string s = orv::platform::stamp_ms(t, offset_s);
  s.push_back(' ');
  s.append(level5(level));
  s.push_back(' ');
  // The target comes from the caller just as the message does, and a line break in either would
  // split the record.
  s.append(one_line(target));
  s.append(": ");
  s.append(one_line(msg));
  return s;
}

// The message goes in as given, line breaks included; a caller that needs a single line runs it
// through one_line first.
std::string ring_line(orv::platform::SysTime t, int64_t offset_s, std::string_view level_text,
                      std::string_view msg) {
  std::string s = orv::platform::stamp_ms(t, offset_s);
  s.append(" [");
  s.append(level_text);
  s.append("] ");
  s.append(msg);
  return s;
}

void say_not_regular(const std::string& path) {
  static std::atomic<bool> said{false};
  // exchange returns the old value, so exactly one caller gets past this, even when init and the
  // writer thread both find a bad file.
  if (said.exchange(true)) return;
  const auto now = std::chrono::system_clock::now();
  std::string line = ring_line(now, orv::platform::local_utc_offset(now).value_or(0), "WARN",
                               one_line("log file " + path + " is not a regular file; log lines are kept in memory only"));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

FileWriter::FileWriter(std::string dir, std::string prefix, size_t capacity)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), capacity_(capacity) {}

void FileWriter::start() {
  // The thread is detached and run has no way out, so the object must live as long as the process;
  // init allocates it and never deletes it.
  std::thread([this] { run(); }).detach();
}

bool FileWriter::offer(std::string line, int64_t day) {
  {
    std::lock_guard lk(mu_);
    if (queue_.size() >= capacity_) return false;
    // The day travels with its line, so a line queued just before UTC midnight and written after
    // it still lands in the file of its own day.
    queue_.emplace_back(std::move(line), day);
  }
  has_work_.notify_one();
  return true;
}

bool FileWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // An empty queue is not enough: run takes the lines out before it writes them, and busy_ covers
  // that gap. Lines offered during the wait prolong it.
  return idle_.wait_for(lk, limit, [&] { return queue_.empty() && !busy_; });
}

// Runs on the writer thread without mu_ held. file_, file_day_ and day_given_up_ need no lock
// because no other method touches them.
void FileWriter::write_batch(std::deque<std::pair<std::string, int64_t>>& batch) {
  for (auto& [line, day] : batch) {
    // file_day_ starts at INT64_MIN, so the first line always comes through here. A new day also
    // clears the given-up mark, which gives its file a fresh try.
    if (day != file_day_) {
      if (file_) std::fclose(file_);
      file_ = nullptr;
      file_day_ = day;
      day_given_up_ = false;
    }
    if (!file_ && !day_given_up_) {
      // The day number becomes a UTC midnight again: day 19723 gives 2024-01-01.
      const std::string path = orv::platform::join(
          dir_, prefix_ + "." + orv::platform::date_text(orv::platform::SysTime(std::chrono::hours(24 * day)), 0));
      orv::platform::OpenResult how = orv::platform::OpenResult::failed;
      file_ = orv::platform::open_append(path, &how);
      // Only a file of the wrong kind gives up the whole day. After any other open failure the
      // mark stays clear and the next line tries again.
      if (how == orv::platform::OpenResult::not_regular) {
        day_given_up_ = true;
        say_not_regular(path);
      }
    }
    if (!file_) continue;  // cannot open: the line is lost, the caller never notices
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file_);
  }
  // One flush per batch, done before run clears busy_, so those waiting in flush wake after the
  // stdio buffer has been written out.
  if (file_) std::fflush(file_);
  batch.clear();
}

void FileWriter::run() {
  std::deque<std::pair<std::string, int64_t>> batch;
  std::unique_lock lk(mu_);
  for (;;) {
    has_work_.wait(lk, [&] { return !queue_.empty(); });
    // One swap takes all waiting lines and leaves an empty deque to the producers, so the lock is
    // held only briefly. batch is empty here because both ways through the write below clear it.
    batch.swap(queue_);
    busy_ = true;
    lk.unlock();
    try {
      write_batch(batch);
    } catch (...) {
      batch.clear();  // a failing batch is lost; the writer goes on
    }
    lk.lock();
    busy_ = false;
    // Lines may have arrived during the write; in that case the waiters sleep on and the loop
    // takes the next batch.
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace detail

namespace {

// mu guards lines, which emit appends to and log_recent copies from.
struct Ring {
  std::mutex mu;
  std::deque<std::string> lines;
};

// Set once, never cleared, never destroyed: detached threads may log while the process exits.
std::atomic<const std::string*> g_dir{nullptr};
std::atomic<const std::string*> g_stem{nullptr};
std::atomic<Ring*> g_ring{nullptr};
// Also the sign that logging is set up: event and log_panic test it for null.
std::atomic<const detail::Filter*> g_filter{nullptr};
std::atomic<detail::FileWriter*> g_writer{nullptr};
// Read once in init, so file stamps keep the offset of the start for the whole run; ring lines
// look the offset up each time.
std::atomic<int64_t> g_offset{0};
std::atomic<bool> g_init_passed{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr size_t kRingCap = 1000;
constexpr size_t kQueueCap = 128000;

// Publishes a heap copy only while the slot is null; a later call or the loser of a race deletes
// its own copy. A published value is never changed or freed, so readers need no lock.
template <class T>
void offer_once(std::atomic<const T*>& slot, T value) {
  const T* fresh = new T(std::move(value));
  const T* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, fresh)) delete fresh;
}

int64_t local_offset_or_utc(orv::platform::SysTime t) { return orv::platform::local_utc_offset(t).value_or(0); }

std::string describe(std::exception_ptr ex) {
  // Null when std::terminate was called with no exception in flight.
  if (!ex) return "unknown fatal error";
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
}

void on_terminate() {
  static std::atomic<bool> once{false};
  // A second entry, for example from another thread while the first still flushes, skips the
  // logging and goes straight on to the end.
  if (!once.exchange(true)) {
    try {
      log_panic("terminate", std::current_exception());
      flush(std::chrono::milliseconds(1000));
    } catch (...) {
    }
  }
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return, so this covers a previous handler that does, or none at
  // all.
  std::abort();
}

// The exit hooks take a function without parameters, hence this wrapper.
void flush_at_exit() { flush(std::chrono::milliseconds(1000)); }

}  // namespace

void init(const std::string& dir, const std::string& name, const std::string& filter) {
  try {
    offer_once(g_dir, dir);
    offer_once(g_stem, name);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // offer_once does not fit here: a Ring holds a mutex and cannot be moved.
    if (!g_ring.load()) {
      Ring* fresh = new Ring;
      Ring* expected = nullptr;
      if (!g_ring.compare_exchange_strong(expected, fresh)) delete fresh;
    }
    const auto now = std::chrono::system_clock::now();
    const std::string day_file =
        orv::platform::join(dir, name + ".log." + orv::platform::date_text(now, local_offset_or_utc(now)));
    const bool day_file_regular = orv::platform::create_if_missing(day_file) != orv::platform::OpenResult::not_regular;
    // Each call runs the steps above; what follows is for the first call alone, since exchange
    // hands false to one caller only.
    if (g_init_passed.exchange(true)) return;

    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Whole UTC days since 1970; a clock set before then counts as day 0.
    detail::clean_old_files(dir, secs < 0 ? 0 : secs / 86400);

    if (!day_file_regular) {
      // Something else holds the day file's name (a FIFO would make every write wait): the run
      // goes on without the file; ring, hook and start line stay.
      detail::say_not_regular(day_file);
    } else {
      try {
        auto* writer = new detail::FileWriter(dir, name + ".log", kQueueCap);
        writer->start();
        // Stored only once the thread runs. If start throws, the pointer stays null and event does
        // not fill a queue that nobody drains.
        g_writer.store(writer);
      } catch (...) {
        // No writer thread: the run goes on without the file; ring, hook and start line stay.
      }
    }
    g_offset.store(local_offset_or_utc(now));
    // Comes after the writer and the offset, because event starts to accept lines as soon as it
    // sees a filter.
    offer_once(g_filter, detail::Filter::parse(filter));
    g_previous_terminate = std::set_terminate(&on_terminate);
    std::atexit(&flush_at_exit);
#ifndef _WIN32  // no quick_exit in the Windows C runtime that mingw-w64 links
    std::at_quick_exit(&flush_at_exit);
#endif
    // Last, so that the line finds the ring and the filter in place and can reach the file as
    // well.
    emit("INFO", std::string("app start version=") + kVersion);
  } catch (...) {
    // init never fails
  }
}

bool enabled(std::string_view target, Level level) {
  const detail::Filter* f = g_filter.load();
  return f && f->admits(target, level);
}

void event(Level level, std::string_view target, std::string_view msg) {
  const detail::Filter* f = g_filter.load();
  // Asked before the clock is read and the line is built, so a refused event costs little.
  if (!f || !f->admits(target, level)) return;
  detail::FileWriter* w = g_writer.load();
  if (!w) return;
  const auto now = std::chrono::system_clock::now();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The stamp shows local time but the day number is UTC, so files switch at UTC midnight. The
  // result is ignored: with a full queue the line is lost.
  w->offer(detail::file_line(now, g_offset.load(), level, target, msg), s < 0 ? 0 : s / 86400);
}

void emit(std::string_view level_text, std::string_view msg) {
  const auto now = std::chrono::system_clock::now();
  Ring* ring = g_ring.load();
  if (!ring) {
    std::string line = detail::ring_line(now, local_offset_or_utc(now), level_text, msg);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  } else {
    std::string line = detail::ring_line(now, local_offset_or_utc(now), level_text, msg);
    std::lock_guard lk(ring->mu);
    // The oldest line makes room, which holds the ring at kRingCap entries.
    if (ring->lines.size() >= kRingCap) ring->lines.pop_front();
    ring->lines.push_back(std::move(line));
  }
  const Level level = level_text == "WARN" ? Level::Warn : level_text == "ERROR" ? Level::Error : Level::Info;
  event(level, kTargetLogging, msg);
}

void log_info(std::string_view msg) { emit("INFO", msg); }
void log_warn(std::string_view msg) { emit("WARN", msg); }
void log_error(std::string_view msg) { emit("ERROR", msg); }

std::vector<std::string> log_recent(size_t n) {
  Ring* ring = g_ring.load();
  if (!ring || n == 0) return {};
  std::lock_guard lk(ring->mu);
  // Asking for more than the ring holds gives all of it.
  const size_t k = std::min(n, ring->lines.size());
  return std::vector<std::string>(ring->lines.end() - static_cast<std::ptrdiff_t>(k), ring->lines.end());
}

std::optional<std::string> log_dir() {
  const std::string* d = g_dir.load();
  if (!d) return std::nullopt;
  return *d;
}

std::optional<std::string> current_log_file() {
  const std::string* d = g_dir.load();
  const std::string* s = g_stem.load();
  if (!d || !s) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  return orv::platform::join(*d, *s + ".log." + orv::platform::date_text(now, local_offset_or_utc(now)));
}

void flush(std::chrono::milliseconds limit) {
  if (detail::FileWriter* w = g_writer.load()) w->flush(limit);
}

void log_panic(std::string_view where, std::exception_ptr ex) {
  std::string msg = "panic: ";
  msg.append(where);
  msg.append(": ");
  msg.append(describe(ex));
  if (!g_filter.load()) {
    // Logging is not set up: the fatal error still shows on stderr.
    msg.push_back('\n');
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return;
  }
  // Goes to event and not through emit, so a panic does not show up in log_recent.
  event(Level::Error, kTargetLogging, msg);
}

}  // namespace orv::logging
