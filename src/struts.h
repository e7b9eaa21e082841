// Each monitor's own work area from the space docks reserve at the screen's edges.
#pragma once
#include <cstdint>
#include <span>

#include "layer.h"

namespace mq {

// What one dock reserves (_NET_WM_STRUT_PARTIAL): a depth from each edge of the whole screen and the
// span along that edge, all in physical pixels, the spans' ends included.
struct Strut {
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  int32_t top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
};

// The monitor with its work area set to its frame less what the struts reserve on it. A strut that
// would leave the monitor no room is not counted there.
Monitor reserve_struts(Monitor monitor, PhysicalSize screen, std::span<const Strut> struts);

}  // namespace mq
