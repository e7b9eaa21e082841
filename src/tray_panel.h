// The tray icon, its "show"/"quit" menu, and the panel window's behaviour and placement.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "app_context.h"
#include "layer.h"

namespace mq {

inline constexpr double kRightMargin = 12;
inline constexpr double kTopOffset = 32;
// How long "quit" waits for the page to save what it holds.
inline constexpr std::chrono::milliseconds kQuitSaveLimit{2000};

// What the shell remembers of the panel between shows: the monitor it last put the panel on, and
// whether the user has since moved it to another one.
struct PanelMemory {
  std::optional<Monitor> placed_on;
  bool moved_by_user = false;
};

Status setup_shell(App& app);
void on_main_window_event(Window& window, const WindowEvent& event);
// The handlers the set-up step gives the icon share one memory; without one every show is a first.
void on_tray_icon_event(TrayIcon& icon, const TrayIconEvent& event);
void on_tray_icon_event(TrayIcon& icon, const TrayIconEvent& event, PanelMemory& memory);
void on_menu_event(App& app, const MenuEvent& event);
void on_menu_event(App& app, const MenuEvent& event, PanelMemory& memory);

struct MainWindow {
  Window* window;
  std::string webview;
};
std::optional<MainWindow> main_window(App& app);

// Where the panel goes on a monitor, in logical points: its configured size at the top right, the
// margins kept; on a smaller work area it shrinks toward its least size, and only then is moved so
// that its top left corner stays on that area, or, where the work area is smaller than that size,
// so that the whole panel stays on the monitor as far as the monitor holds it.
struct PanelPlacement {
  LogicalPosition position;
  LogicalSize size;
};
PanelPlacement place_panel(const Monitor& monitor, const WindowConfig& panel);
// Sizes and places `window` by the configuration of the same label; a window without one, or
// without a monitor, stays as it is. It goes to the tray's monitor until the user has moved it to
// another; from then on it stays on the monitor it is on.
void position_window_top_right(App& app, Window& window);
void position_window_top_right(App& app, Window& window, PanelMemory& memory);

// Drawn at build time (icons/draw_icons.cpp).
extern const unsigned char kTrayIconPng[];
extern const size_t kTrayIconPngSize;

}  // namespace mq
