#pragma once
// A window's move and resize as the program asked for them, until the display server shows them.
// Right after a move or resize a window still reports its old place and size; answering those
// would make a second request in a row start from stale figures (a bottom-edge-keeping resize
// applied twice moves the window twice). So while a request is pending, for at most kHoldUs or until
// the window reports the requested figures, the requested ones count as the current ones.
// Logical pixels throughout; `now_us` is a monotonic clock in microseconds.
#include <cstdint>
#include <optional>
#include <utility>

namespace orv::host {

class PendingGeometry {
 public:
  static constexpr std::int64_t kHoldUs = 500000;

  void moved(int x, int y, std::int64_t now_us) { pos_ = Pending{x, y, now_us}; }
  void resized(int width, int height, std::int64_t now_us) { size_ = Pending{width, height, now_us}; }
  // The window reported its place and size (a configure notification).
  void configured(int x, int y, int width, int height);
  // The place and size to answer, given what the window itself reports now.
  std::pair<int, int> position(int actual_x, int actual_y, std::int64_t now_us);
  std::pair<int, int> size(int actual_width, int actual_height, std::int64_t now_us);

 private:
  struct Pending {
    int a = 0, b = 0;
    std::int64_t since = 0;
  };
  static std::pair<int, int> answer(std::optional<Pending>& p, int a, int b, std::int64_t now_us);
  std::optional<Pending> pos_, size_;
};

}  // namespace orv::host
