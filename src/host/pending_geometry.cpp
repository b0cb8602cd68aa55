#include "host/pending_geometry.h"

namespace orv::host {

void PendingGeometry::configured(int x, int y, int width, int height) {
  if (pos_ && pos_->a == x && pos_->b == y) pos_.reset();
  if (size_ && size_->a == width && size_->b == height) size_.reset();
}

std::pair<int, int> PendingGeometry::answer(std::optional<Pending>& p, int a, int b, std::int64_t now_us) {
  if (p && now_us - p->since < kHoldUs) return {p->a, p->b};
  p.reset();
  return {a, b};
}

std::pair<int, int> PendingGeometry::position(int actual_x, int actual_y, std::int64_t now_us) {
  return answer(pos_, actual_x, actual_y, now_us);
}

std::pair<int, int> PendingGeometry::size(int actual_width, int actual_height, std::int64_t now_us) {
  return answer(size_, actual_width, actual_height, now_us);
}

}  // namespace orv::host
