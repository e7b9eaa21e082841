// Where the panel goes on a desktop of two monitors: which monitor, and that monitor's own work area.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>

#include "fake_layer.h"
#include "startup.h"
#include "struts.h"
#include "tray_panel.h"

namespace {

using mq::fake::FakeApp;
using mq::fake::FakeLayer;
using mq::fake::FakeWindow;

// Builds a monitor whose work area equals its whole frame, in physical pixels at scale s.
mq::Monitor plain(int32_t x, int32_t y, uint32_t w, uint32_t h, double s = 1) {
  return {{x, y}, {w, h}, s, {x, y}, {w, h}};
}
// Two 1920 x 1080 monitors side by side, the right one starting at x 1920.
const mq::Monitor kLeft = plain(0, 0, 1920, 1080), kRight = plain(1920, 0, 1920, 1080);
// The whole screen spanning both monitors. reserve_struts needs it to turn struts measured from
// the screen's edges into per-monitor work areas.
const mq::PhysicalSize kScreen{3840, 1080};

// Only the state is set; the event keeps its default kind and button, which these tests rely on to
// act as a primary click.
mq::TrayIconEvent primary_up() {
  mq::TrayIconEvent e;
  e.state = mq::MouseButtonState::Up;
  return e;
}

// Built once and kept for the whole test program, since only the first window's configuration is
// read.
const mq::WindowConfig& panel_config() {
  static const mq::AppContext context =
      std::move(*mq::build_app_context(std::make_unique<mq::EmbeddedAssets>(mq::kDistTable)));
  return context.config.windows.at(0);
}

// The window starts where it was made, at (0, 0) on the left monitor; the tray is on the right one.
struct TwoMonitors : ::testing::Test {
  void SetUp() override {
    mq::run(layer, mq::system_os());
    app = layer.apps.back().get();
    // Monitors and tray location are set after run but before any event, so the first show sees
    // them.
    app->monitors = {kLeft, kRight};
    app->tray_at = kRight;
    w = app->window("main");
    w->monitor = kLeft;
  }
  // A visible panel is first hidden by one click. Clearing the position then ensures the asserted
  // position comes from the second click's show.
  void show_from_tray() {
    if (w->visible) app->tray_event(primary_up());
    w->position.reset();
    app->tray_event(primary_up());
  }
  FakeLayer layer;
  FakeApp* app = nullptr;
  FakeWindow* w = nullptr;
};

TEST_F(TwoMonitors, FirstShowOpensOnTheTraysMonitorOrThePanelsWhereThatIsUnknown) {
  struct Case {
    const char* what;
    std::optional<mq::Monitor> tray;
    bool fail;
    double x;
  } cases[] = {
      {"the icon (or the pointer) on the right monitor", kRight, false, 1920 + 808},
      {"on the left one", kLeft, false, 808},
      {"neither place known: the panel's own monitor", std::nullopt, false, 808},
      {"the question fails: the panel's own monitor", kRight, true, 808},
  };
  for (const auto& c : cases) {
    // Each case starts a new layer and shell, so no earlier placement affects the first show under
    // test.
    FakeLayer fresh;
    mq::run(fresh, mq::system_os());
    FakeApp& a = *fresh.apps.back();
    a.monitors = {kLeft, kRight};
    a.tray_at = c.tray;
    // A failing question about the tray's monitor must fall back to the panel's own monitor, like
    // an unknown answer.
    a.fail_tray_monitor = c.fail;
    FakeWindow& win = *a.window("main");
    win.monitor = kLeft;
    a.menu_event("show");
    ASSERT_TRUE(win.position) << c.what;
    EXPECT_DOUBLE_EQ(win.position->x, c.x) << c.what;
    // The 32 is the top margin. x is 1920 - 12 - 1100 = 808 on a 1920-wide monitor, plus 1920 on
    // the right one.
    EXPECT_DOUBLE_EQ(win.position->y, 32) << c.what;
  }
}

TEST_F(TwoMonitors, FollowsTheTrayUntilTheUserMovesThePanelToAnotherMonitor) {
  struct Step {
    const char* what;
    std::function<void()> act;
    double x;
  } steps[] = {
      {"a click on the icon", [&] { show_from_tray(); }, 1920 + 808},
      {"again, after the panel was hidden", [&] { show_from_tray(); }, 1920 + 808},
      {"\"show\" from the menu", [&] { app->menu_event("show"); }, 1920 + 808},
      {"the tray moved to the left monitor", [&] { app->tray_at = kLeft; show_from_tray(); }, 808},
      {"and back", [&] { app->tray_at = kRight; show_from_tray(); }, 1920 + 808},
      {"the user dragged the panel to the left monitor",
       [&] {
         // The panel now sits on a monitor other than the tray's. From here it stays on the left
         // monitor while the tray remains on the right.
         w->monitor = kLeft;
         show_from_tray();
       },
       808},
      {"from then on it stays on the monitor it is on", [&] { show_from_tray(); }, 808},
      {"\"show\" too", [&] { app->menu_event("show"); }, 808},
      {"dragged back to the right one", [&] { w->monitor = kRight; show_from_tray(); }, 1920 + 808},
  };
  // Steps run in order on one shell, each relying on the state the previous one left. After every
  // step the panel must be shown and focused.
  for (auto& s : steps) {
    s.act();
    ASSERT_TRUE(w->position) << s.what;
    EXPECT_DOUBLE_EQ(w->position->x, s.x) << s.what;
    EXPECT_TRUE(w->visible && w->focused) << s.what;
  }
}

TEST(WorkArea, EachMonitorKeepsWhatItsOwnDocksLeave) {
  // Start and end coordinates are on the whole screen and inclusive, so 1920..3839 covers just the
  // right monitor.
  auto top = [](uint32_t depth, int32_t from, int32_t to) {
    mq::Strut s;
    s.top = depth, s.top_start_x = from, s.top_end_x = to;
    return s;
  };
  auto left = [](uint32_t depth) {
    mq::Strut s;
    s.left = depth, s.left_start_y = 0, s.left_end_y = 1079;
    return s;
  };
  mq::Strut right_dock;
  // A right strut counts from the screen's right edge at 3840, so a depth of 60 reaches only into
  // the right monitor. There it takes width 1860..1920 even though it spans rows 200 to 800 only.
  right_dock.right = 60, right_dock.right_start_y = 200, right_dock.right_end_y = 800;
  mq::Strut bottom_bar;
  bottom_bar.bottom = 40, bottom_bar.bottom_start_x = 0, bottom_bar.bottom_end_x = 3839;
  struct Case {
    const char* what;
    std::vector<mq::Strut> struts;
    // work areas of the left and the right monitor: x, y, width, height
    std::array<int64_t, 4> on_left, on_right;
    // where the panel goes on each: x, y
    std::array<double, 2> panel_left, panel_right;
  } cases[] = {
      {"no docks", {}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {808, 32}, {2728, 32}},
      {"a 48 px dock atop the right monitor only",
       {top(48, 1920, 3839)}, {0, 0, 1920, 1080}, {1920, 48, 1920, 1032}, {808, 32}, {2728, 48}},
      {"a 100 px dock on the left monitor's left edge",
       {left(100)}, {100, 0, 1820, 1080}, {1920, 0, 1920, 1080}, {808, 32}, {2728, 32}},
      {"a dock on the right edge, part of its height", {right_dock}, {0, 0, 1920, 1080}, {1920, 0, 1860, 1080},
       {808, 32}, {2680, 32}},
      {"a bar along the bottom of both", {bottom_bar}, {0, 0, 1920, 1040}, {1920, 0, 1920, 1040}, {808, 32}, {2728, 32}},
      // The only way to say "the left edge of the right monitor": from the screen's left edge, across
      // the whole left monitor, which it must not take.
      {"a dock on the right monitor's left edge", {left(1920 + 64)}, {0, 0, 1920, 1080}, {1984, 0, 1856, 1080},
       {808, 32}, {2728, 32}},
      {"a top bar on each, of two depths", {top(30, 0, 1919), top(48, 1920, 3839)}, {0, 30, 1920, 1050},
       {1920, 48, 1920, 1032}, {808, 32}, {2728, 48}},
  };
  for (const auto& c : cases) {
    int i = 0;
    for (const mq::Monitor& frame : {kLeft, kRight}) {
      // Each monitor's work area is computed from the same struts. A left strut of 1984 crosses
      // the whole left monitor yet narrows only the right one, to x 1984 and width 1856.
      mq::Monitor m = mq::reserve_struts(frame, kScreen, c.struts);
      const auto& want = i == 0 ? c.on_left : c.on_right;
      EXPECT_EQ((std::array<int64_t, 4>{m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height}),
                want)
          << c.what << (i ? " (right)" : " (left)");
      // Placement follows the work area on the right monitor. A 48 px top dock moves y from 32 to
      // 48, and a 60 px right dock puts x at 3780 - 1100 = 2680.
      mq::PanelPlacement p = mq::place_panel(m, panel_config());
      const auto& at = i == 0 ? c.panel_left : c.panel_right;
      EXPECT_DOUBLE_EQ(p.position.x, at[0]) << c.what << (i ? " (right)" : " (left)");
      EXPECT_DOUBLE_EQ(p.position.y, at[1]) << c.what << (i ? " (right)" : " (left)");
      ++i;
    }
  }
}

TEST(WorkArea, TooNarrowOrTooShortForTheLeastSizeKeepsThePanelOnItsMonitor) {
  mq::Strut left_dock;  // 100 px along the whole left edge of the screen
  left_dock.left = 100, left_dock.left_start_y = 0, left_dock.left_end_y = 1199;
  // Struts are in physical pixels, so 200 at scale 2 equals the 100 px dock of the first case.
  mq::Strut wide_left_dock = left_dock;  // the same 100 points at scale 2
  wide_left_dock.left = 200;
  mq::Strut top_bar;
  top_bar.top = 100, top_bar.top_start_x = 0, top_bar.top_end_x = 799;
  mq::Strut right_dock;  // on the right edge of the small monitor right of a large one
  right_dock.right = 100, right_dock.right_start_y = 0, right_dock.right_end_y = 599;
  struct Case {
    const char* what;
    mq::Monitor frame;
    mq::PhysicalSize screen;
    mq::Strut strut;
    std::array<double, 4> placed;  // x, y, width, height
  } cases[] = {
      {"800 x 600, a 100 px dock on the left", plain(0, 0, 800, 600), {800, 600}, left_dock, {80, 32, 720, 568}},
      {"800 x 600, a 100 px bar at the top", plain(0, 0, 800, 600), {800, 600}, top_bar, {0, 80, 788, 520}},
      {"the dock at scale 2", plain(0, 0, 1600, 1200, 2), {1600, 1200}, wide_left_dock, {80, 32, 720, 568}},
      {"800 x 600 right of a large monitor, a dock on its right", plain(1920, 0, 800, 600), {2720, 1080}, right_dock,
       {1920, 32, 720, 568}},
  };
  for (const auto& c : cases) {
    // std::span over the one strut, since reserve_struts takes a sequence of them.
    mq::Monitor m = mq::reserve_struts(c.frame, c.screen, std::span(&c.strut, 1));
    // A 100 px left dock leaves a work area 700 wide, short of the 720 least width. The panel
    // keeps 720 and moves to x 800 - 720 = 80, where its right edge meets the monitor's.
    mq::PanelPlacement p = mq::place_panel(m, panel_config());
    EXPECT_EQ((std::array<double, 4>{p.position.x, p.position.y, p.size.width, p.size.height}), c.placed) << c.what;
    const double s = c.frame.scale_factor;
    // Whatever the docks take, the panel stays inside its monitor's frame in logical units.
    EXPECT_GE(p.position.x, c.frame.position.x / s) << c.what;
    EXPECT_LE(p.position.x + p.size.width, (c.frame.position.x + c.frame.size.width) / s) << c.what;
    EXPECT_LE(p.position.y + p.size.height, (c.frame.position.y + c.frame.size.height) / s) << c.what;
  }
}

}  // namespace
