// The shell: process entry, application context, menu-bar icon, menu and main-window behaviour.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app_context.h"
#include "layer.h"

namespace mq {

// Operating-system services that start-up uses; tests substitute failing ones.
struct Os {
  std::function<Status(std::span<uint8_t> out)> random_bytes;
  // Runs `task` on a new thread with the given stack size and waits for it to end.
  std::function<Status(size_t stack_bytes, const std::string& name, std::function<void()> task)> run_on_thread;
};
Os system_os();

inline constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;
inline constexpr double kRightMargin = 12;
inline constexpr double kTopOffset = 32;
// How long "quit" waits for the page to save what it holds.
inline constexpr std::chrono::milliseconds kQuitSaveLimit{2000};

// Z85 text of `bytes` (a multiple of 4 long).
std::string z85_encode(std::span<const uint8_t> bytes);

Result<AppContext> build_app_context(std::unique_ptr<Assets> assets);

// The process entry: never returns with a real backend.
void run(Layer& layer, const Os& os);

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

// Pictures drawn at build time (icons/draw_icons.cpp).
extern const unsigned char kTrayIconPng[];
extern const size_t kTrayIconPngSize;
extern const unsigned char kWindowIconRgba[];  // 32 x 32, straight RGBA

}  // namespace mq
