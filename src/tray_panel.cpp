#include "tray_panel.h"

#include <algorithm>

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
  attrs.on_menu = on_menu_event;
  attrs.on_event = on_tray_icon_event;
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
  const double X = double(m.position.x) / s, Y = double(m.position.y) / s, W = double(m.size.width) / s;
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
  // Even at its least size it may not fit: then its top left corner stays on the work area.
  return {{std::max(right - width, left), std::max(std::min(y, bottom - height), top)}, {width, height}};
}

void position_window_top_right(App& app, Window& window) {
  const WindowConfig* panel = nullptr;
  for (const auto& c : app.context().config.windows)
    if (c.label == window.label()) panel = &c;
  if (!panel) return;
  auto monitor = window.current_monitor();
  if (!monitor || !monitor->has_value()) return;
  // The size comes from the configuration, not from the window: just after a show a window manager
  // may not have told the frame yet.
  PanelPlacement p = place_panel(**monitor, *panel);
  (void)window.set_size(p.size);
  (void)window.set_position(p.position);
}

}  // namespace mq
