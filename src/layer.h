// The desktop web-view layer: the operations the shell needs from a windowing backend.
// Backends: GTK 3 + WebKitGTK (gtk_layer.cpp) and a recording fake for tests (fake_layer.h).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace mq {

struct AppContext;

struct PhysicalPosition {
  int32_t x = 0, y = 0;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
struct LogicalSize {
  double width = 0, height = 0;
};
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
  // What panels and docks leave free, in physical pixels; the whole monitor where nothing is reserved.
  PhysicalPosition work_position;
  PhysicalSize work_size;
};

class CloseRequest {
 public:
  virtual ~CloseRequest() = default;
  virtual void prevent_close() = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Resized, Moved, Destroyed, ScaleFactorChanged, DragDrop, ThemeChanged };
struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;             // Focused: whether the window now has focus
  CloseRequest* close = nullptr;    // CloseRequested: the means to refuse it
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
  PhysicalPosition position;
  std::string id;
};

struct MenuEvent {
  std::string id;
};

struct Image {
  std::vector<uint8_t> rgba;  // straight alpha, rows from the top
  uint32_t width = 0, height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  // The outer size, as set_position places the outer top-left corner.
  virtual Status set_size(LogicalSize size) = 0;
};

// A web view by its label and the window that holds it.
struct WebviewEntry {
  std::string label;
  Window* window = nullptr;
  size_t webviews_in_window = 0;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};
struct Menu {
  std::vector<MenuItem> items;
};

class App;

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual App& app() = 0;
};

using TrayEventHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;
using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;

struct TrayIconAttributes {
  std::string id;
  Image icon;
  bool icon_as_template = false;
  Menu menu;
  bool menu_on_left_click = true;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  MenuEventHandler on_menu;
  TrayEventHandler on_event;
};

enum class ActivationPolicy { Regular, Accessory, Prohibited };
enum class RunEvent { Ready, ExitRequested, Exit };
using RunEventCallback = std::function<void(App&, RunEvent)>;

class App {
 public:
  virtual ~App() = default;
  virtual const AppContext& context() const = 0;
  virtual Result<MenuItem> create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                            const std::optional<std::string>& accelerator) = 0;
  virtual Result<MenuItem> create_separator() = 0;
  virtual Result<Menu> create_menu(std::vector<MenuItem> items) = 0;
  virtual Result<Image> decode_png(std::span<const uint8_t> png) = 0;
  // The layer keeps the icon, its menu and handlers for the life of the process.
  virtual Status create_tray_icon(TrayIconAttributes attrs) = 0;
  virtual Status set_activation_policy(ActivationPolicy policy) = 0;
  virtual std::vector<WebviewEntry> webviews() = 0;
  // The monitor that holds the tray icon, or the pointer where the icon's place is unknown; none
  // when neither is known.
  virtual Result<std::optional<Monitor>> tray_monitor() = 0;
  // Sends `event` through the bridge to the pages that listen for it; `done` runs on the main thread
  // once each has emitted `answer`, or once `limit` has passed, whichever comes first.
  virtual void ask_pages(const std::string& event, const std::string& answer, std::chrono::milliseconds limit,
                         std::function<void()> done) = 0;
  // From now on the application is ending: a later start of the program no longer reaches it and
  // runs on its own once this one has ended. False when it was ending already.
  virtual bool begin_exit() = 0;
  virtual Status request_exit(int status) = 0;
  // Runs the layer's clean-up and ends the process at once.
  [[noreturn]] virtual void exit_now(int status) = 0;
  // Enters the event loop. Real backends never return; the fake returns to the test.
  virtual void run(RunEventCallback on_event) = 0;
};

using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;

class Builder {
 public:
  virtual ~Builder() = default;
  virtual void add_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_setup(SetupHook hook) = 0;
  virtual void enable_standard_menu(bool on) = 0;
  virtual Result<std::unique_ptr<App>> build(AppContext context) = 0;
};

class Layer {
 public:
  virtual ~Layer() = default;
  // The key goes into the bridge script as a literal; every bridge call must carry it.
  virtual std::unique_ptr<Builder> new_builder(std::string bridge_key) = 0;
};

// PNG bytes to straight RGBA pixels (libpng); shared by both backends.
Result<Image> decode_png_rgba(std::span<const uint8_t> png);

}  // namespace mq
