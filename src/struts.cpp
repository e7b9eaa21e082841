/*
 * Narrows a monitor's work area one strut at a time. Each strut's depth is measured from the whole
 * screen's edge and clamped against the area left by earlier struts.
 */
#include "struts.h"

#include <algorithm>

namespace mq {

Monitor reserve_struts(Monitor m, PhysicalSize screen, std::span<const Strut> struts) {
  // These are 64-bit so that screen size minus an unsigned strut depth cannot wrap.
  const int64_t x0 = m.position.x, y0 = m.position.y, x1 = x0 + m.size.width, y1 = y0 + m.size.height;
  int64_t left = x0, top = y0, right = x1, bottom = y1;
  // Whether [from, to] (ends included) meets [lo, hi).
  auto meets = [](int64_t from, int64_t to, int64_t lo, int64_t hi) { return from < hi && to >= lo; };
  for (const Strut& s : struts) {
    const int64_t sw = screen.width, sh = screen.height;
    int64_t l = left, t = top, r = right, b = bottom;
    // Take a monitor at x 1920, 1920 wide, on a 3840-wide screen. A left strut of 40 does not pass
    // its left edge and is skipped. A right strut of 50 moves its right edge to 3790.
    if (s.left && meets(s.left_start_y, s.left_end_y, y0, y1) && int64_t(s.left) > x0) l = std::max(l, int64_t(s.left));
    if (s.right && meets(s.right_start_y, s.right_end_y, y0, y1) && sw - s.right < x1) r = std::min(r, sw - s.right);
    if (s.top && meets(s.top_start_x, s.top_end_x, x0, x1) && int64_t(s.top) > y0) t = std::max(t, int64_t(s.top));
    if (s.bottom && meets(s.bottom_start_x, s.bottom_end_x, x0, x1) && sh - s.bottom < y1) b = std::min(b, sh - s.bottom);
    // All four edges of one strut are applied together or not at all; a strut that would empty the
    // area is dropped, and earlier struts still count.
    if (l < r && t < b) left = l, top = t, right = r, bottom = b;
  }
  m.work_position = {int32_t(left), int32_t(top)};
  m.work_size = {uint32_t(right - left), uint32_t(bottom - top)};
  return m;
}

}  // namespace mq
