// A layer backend without a display: it records every operation and lets tests deliver window,
// icon and menu events, set monitors and sizes, and make operations fail.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_context.h"
#include "bridge.h"
#include "layer.h"

namespace mq::fake {

class FakeApp;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<PhysicalSize> outer_size() override;
  Status set_position(LogicalPosition position) override;
  Status set_size(LogicalSize size) override;

  bool visible = false;
  bool focused = false;
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> logical_size;  // the last size asked for
  std::optional<Monitor> monitor;
  PhysicalSize size{2200, 1480};
  bool fail_visibility = false, fail_monitor = false, fail_size = false;

 private:
  FakeApp& app_;
  std::string label_;
};

class FakeCloseRequest final : public CloseRequest {
 public:
  void prevent_close() override { prevented = true; }
  bool prevented = false;
};

class FakeApp final : public App, public TrayIcon {
 public:
  FakeApp(AppContext context, std::string key, std::vector<WindowEventHandler> handlers, SetupHook setup,
          std::set<std::string> failures);

  const AppContext& context() const override { return context_; }
  Result<MenuItem> create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                    const std::optional<std::string>& accelerator) override;
  Result<MenuItem> create_separator() override;
  Result<Menu> create_menu(std::vector<MenuItem> items) override;
  Result<Image> decode_png(std::span<const uint8_t> png) override;
  Status create_tray_icon(TrayIconAttributes attrs) override;
  Status set_activation_policy(ActivationPolicy policy) override;
  std::vector<WebviewEntry> webviews() override;
  Result<std::optional<Monitor>> tray_monitor() override;
  void ask_pages(const std::string& event, const std::string& answer, std::chrono::milliseconds limit,
                 std::function<void()> done) override;
  bool begin_exit() override;
  Status request_exit(int status) override;
  [[noreturn]] void exit_now(int status) override;
  void run(RunEventCallback on_event) override;

  // TrayIcon
  std::string id() const override { return tray_ ? tray_->id : ""; }
  App& app() override { return *this; }

  // Test controls.
  FakeWindow& add_window(const std::string& label, size_t webviews = 1);
  FakeWindow* window(const std::string& label);
  WindowEvent deliver(const std::string& label, WindowEvent event);  // through every window handler
  void tray_event(const TrayIconEvent& event);
  void menu_event(const std::string& id);
  void post_message(const std::string& label, const std::string& uri, const std::string& message);
  // The web view `label` committed a new page (a reload or navigation), as the real backend reports.
  void commit_page(const std::string& label);
  // The limit of the pages' answer to ask_pages has passed.
  void answer_limit_passes();

  std::vector<std::string> log;                       // operations in order
  std::vector<std::pair<std::string, std::string>> sent;  // (web view label, script) evaluated
  std::optional<TrayIconAttributes> tray_;
  std::optional<ActivationPolicy> policy;
  std::optional<int> exit_status;
  bool ending = false;
  // Where tray_monitor finds the icon (none: unknown), and the desktop's monitors: set, a window moved
  // by set_position is then on the one that holds its new top left corner.
  std::optional<Monitor> tray_at;
  bool fail_tray_monitor = false;
  std::vector<Monitor> monitors;
  std::optional<std::chrono::milliseconds> asked_limit;  // of the last ask_pages
  std::set<std::string> failures;  // operation names that answer an error
  std::string key;
  Bridge bridge;

 private:
  friend class FakeWindow;
  Status maybe_fail(const std::string& op);
  AppContext context_;
  std::vector<WindowEventHandler> handlers_;
  SetupHook setup_;
  std::vector<std::pair<std::unique_ptr<FakeWindow>, size_t>> windows_;
};

class FakeBuilder;

class FakeLayer final : public Layer {
 public:
  std::unique_ptr<Builder> new_builder(std::string bridge_key) override;
  std::set<std::string> failures;  // e.g. "build", "show", "create_menu_item:quit"
  std::vector<std::string> keys;   // every key a builder was made with
  std::vector<std::unique_ptr<FakeApp>> apps;
  bool standard_menu = false;
  size_t window_event_handlers = 0;
};

}  // namespace mq::fake
