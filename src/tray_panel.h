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

Status setup_shell(App& app);
void on_main_window_event(Window& window, const WindowEvent& event);
void on_tray_icon_event(TrayIcon& icon, const TrayIconEvent& event);
void on_menu_event(App& app, const MenuEvent& event);

struct MainWindow {
  Window* window;
  std::string webview;
};
std::optional<MainWindow> main_window(App& app);

// Where the panel goes on a monitor, in logical points: its configured size at the top right, the
// margins kept; on a smaller work area it shrinks toward its least size, and only then is moved so
// that its top left corner stays on that area.
struct PanelPlacement {
  LogicalPosition position;
  LogicalSize size;
};
PanelPlacement place_panel(const Monitor& monitor, const WindowConfig& panel);
// Sizes and places `window` by the configuration of the same label; a window without one, or
// without a monitor, stays as it is.
void position_window_top_right(App& app, Window& window);

// Drawn at build time (icons/draw_icons.cpp).
extern const unsigned char kTrayIconPng[];
extern const size_t kTrayIconPngSize;

}  // namespace mq
