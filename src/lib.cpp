/*
 * Starts the desktop shell and holds its startup data and event handlers. run draws a random
 * bridge key, registers the window handler and setup_shell on a Builder, builds the AppContext on
 * a helper thread, then releases the App into the event loop. setup_shell adds a tray icon whose
 * clicks and menu items show, hide, place or quit the single "main" window. place_panel turns a
 * monitor and the window config into a logical rectangle near the top right of the free area.
 */
#include "lib.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "bridge.h"

namespace mq {

namespace {

// Writes the report and aborts, so the process stops with a crash rather than an exit status.
[[noreturn]] void fatal(const std::string& report) {
  std::cerr << report << std::endl;
  std::abort();
}

struct ThreadTask {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* arg) {
  auto* task = static_cast<ThreadTask*>(arg);
  // Linux limits thread names to 16 bytes including the terminator, hence the 15-character cut.
  pthread_setname_np(pthread_self(), task->name.substr(0, 15).c_str());
  task->work();
  return nullptr;
}

}  // namespace

Os system_os() {
  Os os;
  os.random_bytes = [](std::span<uint8_t> out) -> Status {
    // A count smaller than requested is a failure too, so callers get either every byte or an
    // error.
    ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0) return Status::failure(std::strerror(errno));
    if (size_t(n) != out.size()) return Status::failure("short read from the random source");
    return success();
  };
  // The task lives on this lambda's stack, and pthread_join below waits for the thread to finish,
  // so the pointer handed to thread_main stays valid for the whole run.
  os.run_on_thread = [](size_t stack, const std::string& name, std::function<void()> work) -> Status {
    ThreadTask task{name, std::move(work)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    if (err == 0) err = pthread_create(&thread, &attr, thread_main, &task);
    pthread_attr_destroy(&attr);
    if (err != 0) return Status::failure(std::strerror(err));
    pthread_join(thread, nullptr);
    return success();
  };
  return os;
}

// Encodes only whole groups of four bytes, each as five characters, most significant digit first;
// the 16 key bytes from run become 20 characters.
std::string z85_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

// Any parse or permission failure is returned rather than aborted on; run turns it into a fatal
// report.
Result<AppContext> build_app_context(std::unique_ptr<Assets> assets) {
  AppContext ctx;
  Config& c = ctx.config;
  c.product_name = "Marblequill";
  c.version = "0.3.4";
  c.identifier = "app.marblequill.desktop";

  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Marblequill";
  w.create = true;
  w.width = 1100;
  w.height = 740;
  w.min_width = 720;
  w.min_height = 520;
  // Starts hidden and unfocused: the window only appears through the tray icon or the "show" menu
  // item.
  w.visible = false;
  w.focus = false;
  w.focusable = true;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.accept_first_mouse = true;
  w.drag_drop_enabled = false;
  w.incognito = false;
  c.windows.push_back(w);

  auto dev = parse_url("http://127.0.0.1:5175");
  if (!dev) return Result<AppContext>::failure(dev.error());
  c.dev_url = *dev;
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  auto version = parse_semver(c.version);
  if (!version) return Result<AppContext>::failure(version.error());
  ctx.package_info = {c.product_name, *version, "Mira Lindqvist",
                      "Marblequill \u2014 your projects, kept on paper notes.", "app"};

  auto permissions = PermissionSet::resolve(permission_catalogue(), "main");
  if (!permissions) return Result<AppContext>::failure(permissions.error());
  ctx.permissions = std::move(*permissions);

  ctx.assets = std::move(assets);
  ctx.default_window_icon = {kWindowIconRgba, 32, 32};
  ctx.bridge_mode = BridgeMode::Plain;
  return ctx;
}

void run(Layer& layer, const Os& os) {
  std::array<uint8_t, 16> raw{};
  // Without a random key the bridge cannot be protected, so failing to read it is fatal.
  if (auto r = os.random_bytes(raw); !r) fatal("failed to read the system random source: " + r.error());
  std::string key = z85_encode(raw);

  std::unique_ptr<Builder> builder = layer.new_builder(key);
  builder->add_window_event_handler(on_main_window_event);
  builder->set_setup(setup_shell);
  builder->enable_standard_menu(true);

  auto assets = std::make_unique<EmbeddedAssets>(kDistTable);
  std::optional<AppContext> context;
  // The context is built on its own thread with kStartupStackBytes of stack. The thread is joined
  // before this call returns and a build failure aborts inside it, so context always holds a value
  // by the next step.
  auto started = os.run_on_thread(kStartupStackBytes, "app-context", [&] {
    auto built = build_app_context(std::move(assets));
    if (!built) fatal("failed to build the application context: " + built.error());
    context = std::move(*built);
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error());

  auto app = builder->build(std::move(*context));
  // An Environment fault exits with status 1 and no abort; every other failure goes through fatal.
  if (!app && app.fault() == Fault::Environment) {
    // Not the program's fault: said plainly, and no crash report.
    std::cerr << "error while running application: " << app.error() << std::endl;
    std::exit(1);
  }
  if (!app) fatal("error while running application: " + app.error());
  // The application lives until the process ends.
  App* running = app->release();
  running->run([](App&, RunEvent) {});
}

Status setup_shell(App& app) {
  auto show = app.create_menu_item("show", "Show Marblequill", true, std::nullopt);
  if (!show) return Status::failure(show.error());
  auto quit = app.create_menu_item("quit", "Quit Marblequill", true, std::nullopt);
  if (!quit) return Status::failure(quit.error());
  auto separator = app.create_separator();
  if (!separator) return Status::failure(separator.error());
  auto menu = app.create_menu({*show, *separator, *quit});
  if (!menu) return Status::failure(menu.error());
  auto image = app.decode_png({kTrayIconPng, kTrayIconPngSize});
  if (!image) return Status::failure(image.error());

  TrayIconAttributes attrs;
  attrs.id = "main-tray";
  attrs.icon = std::move(*image);
  attrs.icon_as_template = true;
  attrs.menu = std::move(*menu);
  // With the menu kept off left click, a left click reaches on_tray_icon_event as a toggle and the
  // menu opens another way.
  attrs.menu_on_left_click = false;
  attrs.on_menu = on_menu_event;
  attrs.on_event = on_tray_icon_event;
  if (auto r = app.create_tray_icon(std::move(attrs)); !r) return r;

  (void)app.set_activation_policy(ActivationPolicy::Accessory);
  return success();
}

void on_main_window_event(Window& window, const WindowEvent& event) {
  // Events of any other window fall through untouched.
  if (window.label() != "main") return;
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      // Closing is refused and the window only hides, so the page and its state survive until
      // Quit.
      if (event.close) event.close->prevent_close();
      (void)window.hide();
      break;
    case WindowEventKind::Focused:
      // Losing focus hides the window, so it acts as a pop-up panel that goes away on any outside
      // click.
      if (!event.focused) (void)window.hide();
      break;
    default:
      break;
  }
}

void on_tray_icon_event(TrayIcon& icon, const TrayIconEvent& event) {
  // Only the release of a left click counts, so a press followed by its release toggles once, not
  // twice.
  if (event.kind != TrayEventKind::Click || event.button != MouseButton::Left ||
      event.state != MouseButtonState::Up)
    return;
  auto main = main_window(icon.app());
  if (!main) return;
  Window& w = *main->window;
  auto visible = w.is_visible();
  // An unreadable visibility counts as hidden, so the click shows the window.
  if (visible && *visible) {
    (void)w.hide();
    return;
  }
  (void)w.show();
  position_window_top_right(icon.app(), w);
  (void)w.set_focus();
}

void on_menu_event(App& app, const MenuEvent& event) {
  if (event.id == "show") {
    auto main = main_window(app);
    if (!main) return;
    (void)main->window->show();
    position_window_top_right(app, *main->window);
    (void)main->window->set_focus();
  } else if (event.id == "quit") {
    // The page first saves what it still holds (typing in its autosave wait, an open note's texts),
    // as it does for a closed tab.
    app.ask_pages(std::string(shell::quit_event()), std::string(shell::quit_saved_event()), kQuitSaveLimit, [&app] {
      // The App outlives this callback because it was released in run. If a normal exit request
      // fails, the process is ended at once.
      if (!app.request_exit(0)) app.exit_now(0);
    });
  }
}

std::optional<MainWindow> main_window(App& app) {
  // Counts as the main window only when its window holds exactly one web view.
  for (const auto& entry : app.webviews())
    if (entry.label == "main" && entry.window && entry.webviews_in_window == 1)
      return MainWindow{entry.window, entry.label};
  return std::nullopt;
}

PanelPlacement place_panel(const Monitor& m, const WindowConfig& panel) {
  const double s = m.scale_factor;
  // Monitor values are physical pixels; dividing by the scale factor gives logical units, e.g. a
  // 2560-pixel-wide monitor at scale 2 is 1280 wide.
  const double X = double(m.position.x) / s, Y = double(m.position.y) / s, W = double(m.size.width) / s;
  // Without a known work area the whole monitor is free.
  const bool known = m.work_size.width > 0 && m.work_size.height > 0;
  const double left = known ? double(m.work_position.x) / s : X;
  const double top = known ? double(m.work_position.y) / s : Y;
  const double bottom = top + double(known ? m.work_size.height : m.size.height) / s;
  const double free_right = known ? left + double(m.work_size.width) / s : X + W;

  // The right edge keeps kRightMargin from the monitor edge and never passes the free area's right
  // edge.
  const double right = std::min((W + X) - kRightMargin, free_right);
  const double y = std::max(Y + kTopOffset, top);
  // Width is the configured width, shrunk to the free span but never below min_width. With 1280
  // logical free and a 720 minimum, the 1100 width stays unless the span is narrower.
  const double width = std::min(panel.width, std::max(right - left, panel.min_width.value_or(panel.width)));
  const double height = std::min(panel.height, std::max(bottom - y, panel.min_height.value_or(panel.height)));
  // Even at its least size it may not fit: then its top left corner stays on the work area.
  return {{std::max(right - width, left), std::max(std::min(y, bottom - height), top)}, {width, height}};
}

void position_window_top_right(App& app, Window& window) {
  const WindowConfig* panel = nullptr;
  // No break: when several configs share the label, the last one wins.
  for (const auto& c : app.context().config.windows)
    if (c.label == window.label()) panel = &c;
  if (!panel) return;
  auto monitor = window.current_monitor();
  // With no known monitor the window stays where the window manager put it.
  if (!monitor || !monitor->has_value()) return;
  // The size comes from the configuration, not from the window: just after a show a window manager
  // may not have told the frame yet.
  PanelPlacement p = place_panel(**monitor, *panel);
  (void)window.set_size(p.size);
  (void)window.set_position(p.position);
}

}  // namespace mq
