/*
 * Answers a window's place and size with the requested figures while a request is pending,
 * handling both pairs with the same two static functions. A new request replaces the pending one
 * of its kind.
 */
#include "host/pending_geometry.h"

namespace orv::host {

void PendingGeometry::report(std::optional<Pending>& p, int a, int b, std::int64_t now_us) {
  if (!p) return;
  if (p->a == a && p->b == b)
    p.reset();
  else if (!p->first_report)
    p->first_report = now_us;
}

void PendingGeometry::configured(int x, int y, int width, int height, std::int64_t now_us) {
  report(pos_, x, y, now_us);
  report(size_, width, height, now_us);
}

std::pair<int, int> PendingGeometry::answer(std::optional<Pending>& p, int a, int b, std::int64_t now_us) {
  // Later differing reports do not extend the hold: asked at 0 and first contradicted at 200000,
  // the request lapses at 700000; without a report it lapses at 5000000.
  if (p && now_us - p->asked < kMaxHoldUs && (!p->first_report || now_us - *p->first_report < kHoldUs))
    return {p->a, p->b};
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
