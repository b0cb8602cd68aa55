#pragma once
// A window's move and resize as the program asked for them, until the display server shows them.
// Right after a move or resize a window still reports its old place and size; answering those
// would make a second request in a row start from stale figures (a bottom-edge-keeping resize
// applied twice moves the window twice). So while a request is pending the requested figures count
// as the current ones. A request stops being pending when the window reports the requested
// figures, kHoldUs after the first report of other figures that follows it (such a report may be
// the window manager's earlier state, or its refusal), or kMaxHoldUs after it was made. The hold
// is counted from a report, not from the request: a busy window manager that has not taken a
// request up yet sends nothing, and meanwhile the window's own figures are the ones from before
// the request (a pop-up shown but not yet placed still reads as the top-left corner).
// Logical pixels throughout; `now_us` is a monotonic clock in microseconds.
#include <cstdint>
#include <optional>
#include <utility>

namespace orv::host {

class PendingGeometry {
 public:
  static constexpr std::int64_t kHoldUs = 500000;
  static constexpr std::int64_t kMaxHoldUs = 5000000;

  void moved(int x, int y, std::int64_t now_us) { pos_ = Pending{x, y, now_us, std::nullopt}; }
  void resized(int width, int height, std::int64_t now_us) { size_ = Pending{width, height, now_us, std::nullopt}; }
  // The window reported its place and size (a configure notification).
  void configured(int x, int y, int width, int height, std::int64_t now_us);
  // The place and size to answer, given what the window itself reports now.
  std::pair<int, int> position(int actual_x, int actual_y, std::int64_t now_us);
  std::pair<int, int> size(int actual_width, int actual_height, std::int64_t now_us);

 private:
  struct Pending {
    int a = 0, b = 0;
    std::int64_t asked = 0;
    std::optional<std::int64_t> first_report;
  };
  static void report(std::optional<Pending>& p, int a, int b, std::int64_t now_us);
  static std::pair<int, int> answer(std::optional<Pending>& p, int a, int b, std::int64_t now_us);
  std::optional<Pending> pos_, size_;
};

}  // namespace orv::host
