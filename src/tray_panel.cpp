#include "tray_panel.h"

#include <algorithm>
#include <memory>

#include "bridge.h"

namespace mq {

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
  attrs.menu_on_left_click = false;
  auto memory = std::make_shared<PanelMemory>();
  attrs.on_menu = [memory](App& app, const MenuEvent& event) { on_menu_event(app, event, *memory); };
  attrs.on_event = [memory](TrayIcon& icon, const TrayIconEvent& event) { on_tray_icon_event(icon, event, *memory); };
  if (auto r = app.create_tray_icon(std::move(attrs)); !r) return r;

  (void)app.set_activation_policy(ActivationPolicy::Accessory);
  return success();
}

void on_main_window_event(Window& window, const WindowEvent& event) {
  if (window.label() != "main") return;
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      if (event.close) event.close->prevent_close();
      (void)window.hide();
      break;
    case WindowEventKind::Focused:
      if (!event.focused) (void)window.hide();
      break;
    default:
      break;
  }
}

void on_tray_icon_event(TrayIcon& icon, const TrayIconEvent& event) {
  PanelMemory first;
  on_tray_icon_event(icon, event, first);
}

void on_tray_icon_event(TrayIcon& icon, const TrayIconEvent& event, PanelMemory& memory) {
  if (event.kind != TrayEventKind::Click || event.button != MouseButton::Left ||
      event.state != MouseButtonState::Up)
    return;
  auto main = main_window(icon.app());
  if (!main) return;
  Window& w = *main->window;
  auto visible = w.is_visible();
  if (visible && *visible) {
    (void)w.hide();
    return;
  }
  (void)w.show();
  position_window_top_right(icon.app(), w, memory);
  (void)w.set_focus();
}

void on_menu_event(App& app, const MenuEvent& event) {
  PanelMemory first;
  on_menu_event(app, event, first);
}

void on_menu_event(App& app, const MenuEvent& event, PanelMemory& memory) {
  if (event.id == "show") {
    auto main = main_window(app);
    if (!main) return;
    (void)main->window->show();
    position_window_top_right(app, *main->window, memory);
    (void)main->window->set_focus();
  } else if (event.id == "quit") {
    // Once: a second "quit" while the page saves changes nothing.
    if (!app.begin_exit()) return;
    // The page first saves what it still holds (typing in its autosave wait, an open note's texts),
    // as it does for a closed tab.
    app.ask_pages(std::string(shell::quit_event()), std::string(shell::quit_saved_event()), kQuitSaveLimit, [&app] {
      if (!app.request_exit(0)) app.exit_now(0);
    });
  }
}

std::optional<MainWindow> main_window(App& app) {
  for (const auto& entry : app.webviews())
    if (entry.label == "main" && entry.window && entry.webviews_in_window == 1)
      return MainWindow{entry.window, entry.label};
  return std::nullopt;
}

PanelPlacement place_panel(const Monitor& m, const WindowConfig& panel) {
  const double s = m.scale_factor;
  const double X = double(m.position.x) / s, Y = double(m.position.y) / s, W = double(m.size.width) / s,
               H = double(m.size.height) / s;
  // Without a known work area the whole monitor is free.
  const bool known = m.work_size.width > 0 && m.work_size.height > 0;
  const double left = known ? double(m.work_position.x) / s : X;
  const double top = known ? double(m.work_position.y) / s : Y;
  const double bottom = top + double(known ? m.work_size.height : m.size.height) / s;
  const double free_right = known ? left + double(m.work_size.width) / s : X + W;

  const double right = std::min((W + X) - kRightMargin, free_right);
  const double y = std::max(Y + kTopOffset, top);
  const double width = std::min(panel.width, std::max(right - left, panel.min_width.value_or(panel.width)));
  const double height = std::min(panel.height, std::max(bottom - y, panel.min_height.value_or(panel.height)));
  // Even at its least size it may not fit: then its top left corner stays on the work area, unless
  // that pushes it off the monitor (a dock on a small screen): docks are covered before the panel's
  // far edge, with its bin, goes out of sight.
  auto on_monitor = [](double at, double length, double start, double end) {
    return at + length > end ? std::max(end - length, start) : at;
  };
  const double x = on_monitor(std::max(right - width, left), width, X, X + W);
  const double top_y = on_monitor(std::max(std::min(y, bottom - height), top), height, Y, Y + H);
  return {{x, top_y}, {width, height}};
}

void position_window_top_right(App& app, Window& window) {
  PanelMemory first;
  position_window_top_right(app, window, first);
}

namespace {
bool same_monitor(const Monitor& a, const Monitor& b) {
  return a.position.x == b.position.x && a.position.y == b.position.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}
}  // namespace

void position_window_top_right(App& app, Window& window, PanelMemory& memory) {
  const WindowConfig* panel = nullptr;
  for (const auto& c : app.context().config.windows)
    if (c.label == window.label()) panel = &c;
  if (!panel) return;
  auto current = window.current_monitor();
  std::optional<Monitor> monitor = current ? *current : std::nullopt;
  // Off the monitor the shell last put it on, the panel was moved there by the user.
  if (monitor && memory.placed_on && !same_monitor(*monitor, *memory.placed_on)) memory.moved_by_user = true;
  if (!memory.moved_by_user) {
    auto tray = app.tray_monitor();
    if (tray && tray->has_value()) monitor = *tray;
  }
  if (!monitor) return;
  memory.placed_on = monitor;
  // The size comes from the configuration, not from the window: just after a show a window manager
  // may not have told the frame yet.
  PanelPlacement p = place_panel(*monitor, *panel);
  (void)window.set_size(p.size);
  (void)window.set_position(p.position);
}

}  // namespace mq
