/*
 * Drives the shell end to end on the fake layer: startup and its failure paths, the tray and
 * window events that show and hide the main window, placement of a shown window, and quitting.
 * start runs the real entry point. Each test then feeds events through the fake app and reads back
 * window state or the app's log of layer calls, whose order some tests compare. Death tests cover
 * failures that must end the process with a message on standard error.
 */
#include <gtest/gtest.h>

#include "fake_layer.h"
#include "lib.h"

namespace {

using mq::fake::FakeApp;
using mq::fake::FakeLayer;
using mq::fake::FakeWindow;

// Starts the shell on the fake layer and hands back the running app.
FakeApp& start(FakeLayer& layer) {
  mq::run(layer, mq::system_os());
  // The app run created is the last one the layer recorded.
  return *layer.apps.back();
}

// Kind defaults to a click, so most callers give only button and state.
mq::TrayIconEvent click(mq::MouseButton button, mq::MouseButtonState state,
                        mq::TrayEventKind kind = mq::TrayEventKind::Click) {
  mq::TrayIconEvent e;
  e.kind = kind;
  e.button = button;
  e.state = state;
  return e;
}
const auto kPrimaryUp = click(mq::MouseButton::Left, mq::MouseButtonState::Up);

mq::AppContext fresh_context() {
  return std::move(*mq::build_app_context(std::make_unique<mq::EmbeddedAssets>(mq::kDistTable)));
}

// Only frame and scale are given, so the work area stays at its default, which placement treats as
// the whole monitor. At scale 2 this is 1440 logical points wide.
mq::Monitor retina(int32_t x) { return {{x, 0}, {2880, 1800}, 2.0}; }

TEST(Startup, ReadyShellHasHiddenWindowTrayIconAndAccessoryPolicy) {
  FakeLayer layer;
  FakeApp& app = start(layer);
  EXPECT_EQ(layer.window_event_handlers, 1u);
  EXPECT_TRUE(layer.standard_menu);
  FakeWindow* w = app.window("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->focused);
  ASSERT_TRUE(app.tray_);
  const auto& tray = *app.tray_;
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_TRUE(tray.icon_as_template);
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_FALSE(tray.tooltip || tray.title);
  EXPECT_EQ(std::tie(tray.icon.width, tray.icon.height), std::make_tuple(44u, 44u));
  // A template icon: every pixel with non-zero alpha must be black, so the shape lies in alpha
  // alone.
  for (size_t i = 0; i < tray.icon.rgba.size(); i += 4)  // a template: black, shape in alpha
    if (tray.icon.rgba[i + 3]) ASSERT_EQ(tray.icon.rgba[i] | tray.icon.rgba[i + 1] | tray.icon.rgba[i + 2], 0);
  ASSERT_EQ(tray.menu.items.size(), 3u);
  EXPECT_EQ(tray.menu.items[0].id, "show");
  EXPECT_EQ(tray.menu.items[0].text, "Show Marblequill");
  EXPECT_TRUE(tray.menu.items[1].separator);
  EXPECT_EQ(tray.menu.items[2].id, "quit");
  EXPECT_EQ(tray.menu.items[2].text, "Quit Marblequill");
  EXPECT_EQ(app.policy, mq::ActivationPolicy::Accessory);
  // Setting the activation policy is the last call of startup.
  EXPECT_TRUE(app.log.size() >= 1 && app.log.back() == "policy");
}

TEST(Startup, SetupStopsAtTheFirstFailingStep) {
  struct Case {
    const char* failure;
    const char* last_op;
  } cases[] = {
      {"create_menu_item:show", "menu_item show"}, {"create_menu_item:quit", "menu_item quit"},
      {"create_separator", "separator"},           {"create_menu", "menu"},
      {"decode_png", "decode_png"},                {"create_tray_icon", "tray main-tray"},
  };
  for (const auto& c : cases) {
    FakeLayer layer;
    layer.failures = {c.failure};
    // Builds the app directly with the layer's failure list and calls setup_shell itself, so the
    // failed result can be inspected instead of ending the process.
    mq::fake::FakeApp app(fresh_context(), "k", {}, mq::setup_shell, layer.failures);
    auto r = mq::setup_shell(app);
    EXPECT_FALSE(r) << c.failure;
    // The failing step is still logged and nothing after it runs, so the last entry names that
    // step.
    EXPECT_EQ(app.log.back(), c.last_op) << c.failure;
    // The activation policy is set only once every earlier step has succeeded.
    EXPECT_FALSE(app.policy) << c.failure;
  }
}

TEST(Startup, IgnoresAFailedActivationPolicy) {
  FakeLayer layer;
  layer.failures = {"set_activation_policy"};
  FakeApp& app = start(layer);
  // A refused activation policy does not undo the tray.
  EXPECT_TRUE(app.tray_);
}

TEST(StartupDeathTest, FailuresReportOnStandardErrorAndAbort) {
  // Each death check runs in a freshly executed copy of the test binary, since the shell starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto thread_fails = [] {
    FakeLayer layer;
    mq::Os os = mq::system_os();
    os.run_on_thread = [](size_t, const std::string&, std::function<void()>) {
      return mq::Status::failure("Resource temporarily unavailable");
    };
    mq::run(layer, os);
  };
  // The context is built on a thread with an 8 MiB stack. When that thread cannot be made, the
  // system's message is appended and the process aborts.
  EXPECT_DEATH(thread_fails(), "unable to create thread with 8MiB stack: Resource temporarily unavailable");

  auto random_fails = [] {
    FakeLayer layer;
    mq::Os os = mq::system_os();
    os.random_bytes = [](std::span<uint8_t>) { return mq::Status::failure("Function not implemented"); };
    mq::run(layer, os);
  };
  EXPECT_DEATH(random_fails(), "random source.*Function not implemented");

  auto build_fails = [] {
    FakeLayer layer;
    layer.failures = {"build"};
    mq::run(layer, mq::system_os());
  };
  // A failure to build the event loop aborts with the layer's message.
  EXPECT_DEATH(build_fails(), "error while running application: no event loop");

  // The surroundings' fault, not the program's: the same line, then a plain exit status.
  auto no_display = [] {
    FakeLayer layer;
    layer.failures = {"build:display"};
    mq::run(layer, mq::system_os());
  };
  // A missing display exits with status 1 instead of aborting, after the same message prefix.
  EXPECT_EXIT(no_display(), ::testing::ExitedWithCode(1), "error while running application: cannot open the display");

  auto setup_fails = [] {
    FakeLayer layer;
    layer.failures = {"decode_png"};
    mq::run(layer, mq::system_os());
  };
  // A setup failure, here the PNG decode, aborts with the decoder's message.
  EXPECT_DEATH(setup_fails(), "Failed to setup app: not a PNG");
}

TEST(Startup, ContextIsBuiltOnAn8MiBThread) {
  FakeLayer layer;
  mq::Os os = mq::system_os();
  size_t stack = 0;
  auto real = os.run_on_thread;
  // Records the stack size and forwards to the real thread function, so startup still completes
  // and the window exists.
  os.run_on_thread = [&](size_t bytes, const std::string& name, std::function<void()> task) {
    stack = bytes;
    return real(bytes, name, std::move(task));
  };
  mq::run(layer, os);
  // 8388608 = 8 * 1024 * 1024.
  EXPECT_EQ(stack, 8388608u);
  EXPECT_TRUE(layer.apps.back()->window("main"));
}

TEST(MainWindow, StateTable) {
  using mq::WindowEvent;
  using mq::WindowEventKind;
  FakeLayer layer;
  FakeApp& app = start(layer);
  FakeWindow& w = *app.window("main");
  // A monitor is given so each show can be placed.
  w.monitor = retina(0);

  struct Step {
    const char* what;
    std::function<void()> act;
    bool visible_after;
  } steps[] = {
      {"primary press does nothing", [&] { app.tray_event(click(mq::MouseButton::Left, mq::MouseButtonState::Down)); }, false},
      {"primary release shows", [&] { app.tray_event(kPrimaryUp); }, true},
      {"second primary release hides", [&] { app.tray_event(kPrimaryUp); }, false},
      {"show from the menu", [&] { app.menu_event("show"); }, true},
      {"show again keeps it shown", [&] { app.menu_event("show"); }, true},
      {"secondary click changes nothing", [&] { app.tray_event(click(mq::MouseButton::Right, mq::MouseButtonState::Up)); }, true},
      {"middle click changes nothing", [&] { app.tray_event(click(mq::MouseButton::Middle, mq::MouseButtonState::Up)); }, true},
      {"double click changes nothing",
       [&] { app.tray_event(click(mq::MouseButton::Left, mq::MouseButtonState::Up, mq::TrayEventKind::DoubleClick)); }, true},
      {"pointer enter changes nothing",
       [&] { app.tray_event(click(mq::MouseButton::Left, mq::MouseButtonState::Up, mq::TrayEventKind::Enter)); }, true},
      {"gaining focus changes nothing", [&] { app.deliver("main", {WindowEventKind::Focused, true, nullptr}); }, true},
      {"resize changes nothing", [&] { app.deliver("main", {WindowEventKind::Resized, false, nullptr}); }, true},
      {"an unknown menu id changes nothing", [&] { app.menu_event("Show"); }, true},
      {"losing focus hides", [&] { app.deliver("main", {WindowEventKind::Focused, false, nullptr}); }, false},
      {"show from the menu", [&] { app.menu_event("show"); }, true},
  };
  // Steps share one window and run in order, so each expected visibility depends on the steps
  // before it. Only a primary release toggles, "show" only shows, and losing focus hides.
  for (auto& s : steps) {
    s.act();
    EXPECT_EQ(w.visible, s.visible_after) << s.what;
  }

  mq::fake::FakeCloseRequest close;
  // A close request is prevented and turned into a hide, and no exit status is set, so the shell
  // keeps running.
  app.deliver("main", {WindowEventKind::CloseRequested, false, &close});
  EXPECT_TRUE(close.prevented);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(app.exit_status);
}

TEST(MainWindow, ShowPlacesThenFocusesInThatOrder) {
  FakeLayer layer;
  FakeApp& app = start(layer);
  FakeWindow& w = *app.window("main");
  w.monitor = retina(0);
  app.log.clear();
  app.tray_event(kPrimaryUp);
  // The window is shown first, then sized, then placed, and focused last. 328 = 1440 - 12 - 1100
  // on the 1440-point-wide monitor.
  const std::vector<std::string> shown{"show main", "size main 1100,740", "position main 328,32", "focus main"};
  EXPECT_EQ(app.log, shown);
  app.log.clear();
  app.menu_event("show");
  EXPECT_EQ(app.log, shown);
}

TEST(MainWindow, FailedVisibilityQuestionCountsAsHidden) {
  FakeLayer layer;
  FakeApp& app = start(layer);
  FakeWindow& w = *app.window("main");
  w.visible = true;
  // The fake says visible but its visibility query fails. The shell counts that as hidden, so the
  // click shows instead of hiding.
  w.fail_visibility = true;
  app.log.clear();
  app.tray_event(kPrimaryUp);
  EXPECT_EQ(app.log.front(), "show main");
}

TEST(MainWindow, EventsOfOtherWindowsAndMissingMainAreIgnored) {
  FakeLayer layer;
  FakeApp& app = start(layer);
  FakeWindow& other = app.add_window("settings");
  other.visible = true;
  mq::fake::FakeCloseRequest close;
  // Only the main window's events are acted on: the settings window's close is not prevented, and
  // its focus loss does not hide it.
  app.deliver("settings", {mq::WindowEventKind::CloseRequested, false, &close});
  app.deliver("settings", {mq::WindowEventKind::Focused, false, nullptr});
  EXPECT_FALSE(close.prevented);
  EXPECT_TRUE(other.visible);

  // A window that holds a second web view is not the main window.
  FakeLayer layer2;
  FakeApp& app2 = start(layer2);
  mq::fake::FakeApp bare(fresh_context(), "k", {}, mq::setup_shell, {});
  // The second argument gives this "main" window two web views, so main_window refuses it and
  // "show" makes no layer call.
  bare.add_window("main", 2);
  EXPECT_FALSE(mq::main_window(bare));
  bare.log.clear();
  mq::on_menu_event(bare, {"show"});
  EXPECT_TRUE(bare.log.empty());
  // A started shell's own main window is still found.
  EXPECT_TRUE(mq::main_window(app2));
}

TEST(Placement, FitsThePanelOnTheWorkArea) {
  // The panel is 1100 x 740, at least 720 x 520; margins 12 right, 32 top.
  const mq::WindowConfig panel = fresh_context().config.windows.at(0);
  auto plain = [](int32_t x, int32_t y, uint32_t w, uint32_t h, double s = 1) {
    return mq::Monitor{{x, y}, {w, h}, s, {x, y}, {w, h}};
  };
  auto reserved = [](mq::Monitor m, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    m.work_position = {x, y};
    m.work_size = {w, h};
    return m;
  };
  struct Case {
    const char* what;
    mq::Monitor monitor;
    double x, y, width, height;
  } cases[] = {
      {"room to spare, at scale 2", retina(0), 328, 32, 1100, 740},
      {"a second monitor to the right", retina(2880), 1768, 32, 1100, 740},
      {"a monitor below another", plain(0, 1080, 1920, 1080), 808, 1112, 1100, 740},
      {"no work area known: the whole monitor", mq::Monitor{{0, 0}, {1920, 1080}, 1.0}, 808, 32, 1100, 740},
      {"1366 x 768: just too short, so a little shorter", plain(0, 0, 1366, 768), 254, 32, 1100, 736},
      {"1024 x 768: narrower too, x stays on the monitor", plain(0, 0, 1024, 768), 0, 32, 1012, 736},
      {"2560 x 1440 at scale 2", plain(0, 0, 2560, 1440, 2), 168, 32, 1100, 688},
      {"a top bar taller than the top margin", reserved(plain(0, 0, 1920, 1080), 0, 48, 1920, 1032), 808, 48, 1100, 740},
      {"a dock on the right", reserved(plain(0, 0, 1920, 1080), 0, 0, 1860, 1080), 760, 32, 1100, 740},
      {"a panel at the bottom", reserved(plain(0, 0, 1366, 768), 0, 0, 1366, 728), 254, 32, 1100, 696},
      {"smaller than the least size: clamped to the top left", plain(0, 0, 640, 480), 0, 0, 720, 520},
      {"a small monitor to the right of another", plain(1920, 0, 800, 600), 1920, 32, 788, 568},
  };
  // For a 1920-wide monitor, x = 1920 - 12 - 1100 = 808. At 1366 x 768 only 768 - 32 = 736 of
  // height is left, under 740, so the height shrinks. At 1024 wide only 1012 is left for the width
  // and x falls to 0. A 1860-wide work area puts the right edge at 1860, giving x 760. Below the
  // least size the panel keeps 720 x 520 at 0, 0.
  for (const auto& c : cases) {
    mq::PanelPlacement p = mq::place_panel(c.monitor, panel);
    EXPECT_DOUBLE_EQ(p.position.x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p.position.y, c.y) << c.what;
    EXPECT_DOUBLE_EQ(p.size.width, c.width) << c.what;
    EXPECT_DOUBLE_EQ(p.size.height, c.height) << c.what;
    // Wherever the least size fits, all of the panel is on the work area.
    const double s = c.monitor.scale_factor;
    // Containment is checked only where the work area can hold 720 x 520 logical points, which
    // excludes the 640 x 480 case.
    if (c.monitor.work_size.width / s >= 720 && c.monitor.work_size.height / s >= 520) {
      EXPECT_GE(p.position.x, c.monitor.work_position.x / s) << c.what;
      EXPECT_GE(p.position.y, c.monitor.work_position.y / s) << c.what;
      EXPECT_LE(p.position.x + p.size.width, (c.monitor.work_position.x + c.monitor.work_size.width) / s) << c.what;
      EXPECT_LE(p.position.y + p.size.height, (c.monitor.work_position.y + c.monitor.work_size.height) / s) << c.what;
    }
  }
}

TEST(Placement, ShowingSizesAndPlacesFromTheConfigurationNotTheWindow) {
  struct Case {
    const char* what;
    std::optional<mq::Monitor> monitor;
    bool fail_monitor, fail_size;
    bool placed;
  } cases[] = {
      // A window manager that has not told the frame yet: whatever the window says, it is not asked.
      {"the window's own size is unknown", retina(0), false, true, true},
      {"no monitor", std::nullopt, false, false, false},
      {"monitor question fails", retina(0), true, false, false},
  };
  for (const auto& c : cases) {
    FakeLayer layer;
    FakeApp& app = start(layer);
    FakeWindow& w = *app.window("main");
    // A 1 x 1 window size that placement must ignore; a placed window takes 1100 x 740 from the
    // configuration.
    w.size = {1, 1};
    w.monitor = c.monitor;
    w.fail_monitor = c.fail_monitor;
    w.fail_size = c.fail_size;
    // Showing never waits on placement. With no monitor, or a failed monitor question, the window
    // is still shown and focused but neither moved nor sized.
    app.tray_event(kPrimaryUp);
    EXPECT_TRUE(w.visible) << c.what;
    EXPECT_TRUE(w.focused) << c.what;
    EXPECT_EQ(bool(w.position), c.placed) << c.what;
    EXPECT_EQ(bool(w.logical_size), c.placed) << c.what;
    if (c.placed) EXPECT_DOUBLE_EQ(w.position->x, 328) << c.what;
  }
}

TEST(Quit, RequestsExitWithStatusZero) {
  FakeLayer layer;
  FakeApp& app = start(layer);
  app.menu_event("quit");
  EXPECT_EQ(app.exit_status, 0);
}

TEST(QuitDeathTest, UndeliverableExitStillEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto quit = [] {
    FakeLayer layer;
    layer.failures = {"request_exit"};
    FakeApp& app = start(layer);
    app.menu_event("quit");
    std::abort();  // not reached when the fallback exits
  };
  // When the exit request cannot be delivered, the shell prints "exiting at once" and exits with
  // status 0 itself.
  EXPECT_EXIT(quit(), ::testing::ExitedWithCode(0), "exiting at once");
}

}  // namespace
