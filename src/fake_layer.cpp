/*
 * Implements the layer interfaces without a display: each FakeWindow and FakeApp operation appends
 * a line to the app's log, checks the failure set and changes plain fields that tests read.
 * FakeLayer hands out FakeBuilders. Each build makes a FakeApp that the layer owns and returns a
 * Handle that forwards every App call to it, so the app outlives run. Tests drive events through
 * FakeApp's controls (deliver, tray_event, menu_event, post_message, commit_page), which reach the
 * handlers and the bridge. run has no event loop: it creates the configured windows, runs the
 * setup hook, reports Ready and returns.
 */
#include "fake_layer.h"

#include <cstdlib>
#include <iostream>
#include <utility>

namespace mq::fake {

namespace {
// Formats a position for the log with trailing zeros trimmed, so it reads "x,y".
std::string pos_text(LogicalPosition p) {
  auto fmt = [](double v) {
    std::string s = std::to_string(v);
    // std::to_string always gives six decimals: 12.5 becomes "12.500000" and then "12.5", while
    // 100.0 becomes "100." here and "100" after the next line.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return fmt(p.x) + "," + fmt(p.y);
}
}  // namespace

Result<bool> FakeWindow::is_visible() {
  if (fail_visibility) return Result<bool>::failure("visibility unknown");
  return visible;
}
Status FakeWindow::show() {
  app_.log.push_back("show " + label_);
  if (auto r = app_.maybe_fail("show"); !r) return r;
  visible = true;
  return success();
}
Status FakeWindow::hide() {
  app_.log.push_back("hide " + label_);
  if (auto r = app_.maybe_fail("hide"); !r) return r;
  visible = false;
  focused = false;
  return success();
}
Status FakeWindow::set_focus() {
  app_.log.push_back("focus " + label_);
  if (auto r = app_.maybe_fail("set_focus"); !r) return r;
  focused = true;
  return success();
}
Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  if (fail_monitor) return Result<std::optional<Monitor>>::failure("no monitor information");
  return monitor;
}
Result<PhysicalSize> FakeWindow::outer_size() {
  if (fail_size) return Result<PhysicalSize>::failure("no size");
  return size;
}
// The move is recorded even if no monitor holds the point; the window then keeps whatever monitor
// it had before.
Status FakeWindow::set_position(LogicalPosition p) {
  app_.log.push_back("position " + label_ + " " + pos_text(p));
  position = p;
  for (const Monitor& m : app_.monitors) {
    // Monitor frames are in physical pixels and the position is logical, so the frame is divided
    // by the scale. A monitor at (2560,0), 2560x1440, scale 2 spans x 1280..2560 and y 0..720
    // logically.
    const double s = m.scale_factor, x = m.position.x / s, y = m.position.y / s;
    // The ranges are half-open, so a point on a shared edge belongs to the right or lower monitor.
    // Where monitors overlap, the last one in the list wins.
    if (p.x >= x && p.x < x + m.size.width / s && p.y >= y && p.y < y + m.size.height / s) monitor = m;
  }
  return success();
}

// Unlike the other window operations, this one cannot be made to fail. It only records the size
// asked for, and outer_size keeps answering `size`.
Status FakeWindow::set_size(LogicalSize size) {
  app_.log.push_back("size " + label_ + " " + pos_text({size.width, size.height}));
  logical_size = size;
  return success();
}

// `key` is declared before `bridge`, so it copies key_ before the bridge moves it away. Declaring
// them in the other order would leave `key` empty. The bridge's sender collects every script in
// `sent` rather than running it.
FakeApp::FakeApp(AppContext context, std::string key_, std::vector<WindowEventHandler> handlers, SetupHook setup,
                 std::set<std::string> failures_)
    : failures(std::move(failures_)),
      key(key_),
      bridge(std::move(key_), [this](const std::string& label, const std::string& js) { sent.emplace_back(label, js); }),
      context_(std::move(context)),
      handlers_(std::move(handlers)),
      setup_(std::move(setup)) {}

Status FakeApp::maybe_fail(const std::string& op) {
  if (failures.count(op)) return Status::failure(op + " failed");
  return success();
}

Result<MenuItem> FakeApp::create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                           const std::optional<std::string>& accelerator) {
  log.push_back("menu_item " + id);
  // The log line is written before the check, so a failing call still shows in `log`.
  if (failures.count("create_menu_item:" + id)) return Result<MenuItem>::failure("item " + id + " failed");
  if (accelerator) return Result<MenuItem>::failure("accelerators are not supported");
  return MenuItem{id, text, enabled, false};
}
Result<MenuItem> FakeApp::create_separator() {
  log.push_back("separator");
  if (failures.count("create_separator")) return Result<MenuItem>::failure("separator failed");
  return MenuItem{"", "", true, true};
}
Result<Menu> FakeApp::create_menu(std::vector<MenuItem> items) {
  log.push_back("menu");
  if (failures.count("create_menu")) return Result<Menu>::failure("menu failed");
  return Menu{std::move(items)};
}
Result<Image> FakeApp::decode_png(std::span<const uint8_t> png) {
  log.push_back("decode_png");
  if (failures.count("decode_png")) return Result<Image>::failure("not a PNG");
  return decode_png_rgba(png);
}
Status FakeApp::create_tray_icon(TrayIconAttributes attrs) {
  log.push_back("tray " + attrs.id);
  if (auto r = maybe_fail("create_tray_icon"); !r) return r;
  tray_ = std::move(attrs);
  return success();
}
Status FakeApp::set_activation_policy(ActivationPolicy p) {
  log.push_back("policy");
  if (auto r = maybe_fail("set_activation_policy"); !r) return r;
  policy = p;
  return success();
}
std::vector<WebviewEntry> FakeApp::webviews() {
  std::vector<WebviewEntry> out;
  for (auto& [w, count] : windows_)
    if (count > 0) out.push_back({w->label(), w.get(), count});
  return out;
}
Result<std::optional<Monitor>> FakeApp::tray_monitor() {
  if (fail_tray_monitor) return Result<std::optional<Monitor>>::failure("no tray information");
  return tray_at;
}
// The limit is only recorded. Nothing stops asking on its own: a test calls answer_limit_passes to
// end the wait.
void FakeApp::ask_pages(const std::string& event, const std::string& answer, std::chrono::milliseconds limit,
                        std::function<void()> done) {
  log.push_back("ask_pages " + event);
  asked_limit = limit;
  bridge.ask(event, answer, std::move(done));
}
void FakeApp::answer_limit_passes() { bridge.stop_asking(); }
bool FakeApp::begin_exit() {
  log.push_back("begin_exit");
  // Returns true only on the first call, so a second exit request sees one is already under way.
  return !std::exchange(ending, true);
}
Status FakeApp::request_exit(int status) {
  log.push_back("request_exit " + std::to_string(status));
  if (auto r = maybe_fail("request_exit"); !r) return r;
  exit_status = status;
  return success();
}
void FakeApp::exit_now(int status) {
  std::cerr << "fake layer: exiting at once" << std::endl;
  // Ends the process without running atexit handlers or destructors. endl flushes the message
  // first.
  std::_Exit(status);
}

void FakeApp::run(RunEventCallback on_event) {
  log.push_back("run");
  // Windows are made before the setup hook runs, so the hook can find them by label.
  for (const auto& config : context_.config.windows)
    if (config.create) {
      auto& w = add_window(config.label);
      w.visible = config.visible;
      w.focused = config.focus;
    }
  context_.assets->setup();
  if (auto r = setup_(*this); !r) {
    std::cerr << "Failed to setup app: " << r.error() << std::endl;
    std::abort();
  }
  if (on_event) on_event(*this, RunEvent::Ready);
}

// The returned reference stays valid as more windows are added, because each window lives behind
// its own unique_ptr. A count of 0 keeps the window out of webviews() while window() still finds
// it.
FakeWindow& FakeApp::add_window(const std::string& label, size_t webviews) {
  windows_.emplace_back(std::make_unique<FakeWindow>(*this, label), webviews);
  return *windows_.back().first;
}
// With duplicate labels, the first window added is the one found.
FakeWindow* FakeApp::window(const std::string& label) {
  for (auto& [w, count] : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}
WindowEvent FakeApp::deliver(const std::string& label, WindowEvent event) {
  FakeWindow* w = window(label);
  // An unknown label reaches no handler, and the event comes back unchanged.
  if (!w) return event;
  // The window's focus flag and the bridge are updated before the handlers run, so the handlers
  // see the new state.
  if (event.kind == WindowEventKind::Focused) {
    w->focused = event.focused;
    bridge.window_focus_changed(label, event.focused);
  }
  for (auto& h : handlers_) h(*w, event);
  return event;
}
// Does nothing until create_tray_icon has succeeded or when the matching callback is unset;
// menu_event below follows the same rule.
void FakeApp::tray_event(const TrayIconEvent& event) {
  if (tray_ && tray_->on_event) tray_->on_event(*this, event);
}
void FakeApp::menu_event(const std::string& id) {
  if (tray_ && tray_->on_menu) tray_->on_menu(*this, MenuEvent{id});
}
void FakeApp::commit_page(const std::string& label) { bridge.drop_listeners(label); }

void FakeApp::post_message(const std::string& label, const std::string& uri, const std::string& message) {
  bridge.handle(*this, label, uri, message);
}

class FakeBuilder final : public Builder {
 public:
  FakeBuilder(FakeLayer& layer, std::string key) : layer_(layer), key_(std::move(key)) {}
  void add_window_event_handler(WindowEventHandler h) override {
    handlers_.push_back(std::move(h));
    // The count goes to the layer at once, so tests can see how many handlers were registered even
    // if build is never called.
    layer_.window_event_handlers = handlers_.size();
  }
  void set_setup(SetupHook hook) override { setup_ = std::move(hook); }
  void enable_standard_menu(bool on) override { layer_.standard_menu = on; }
  Result<std::unique_ptr<App>> build(AppContext context) override {
    // The plain "build" failure comes without a fault kind, while "build:display" is reported as
    // Fault::Environment.
    if (layer_.failures.count("build")) return Result<std::unique_ptr<App>>::failure("no event loop");
    if (layer_.failures.count("build:display"))
      return Result<std::unique_ptr<App>>::failure("cannot open the display", Fault::Environment);
    // The app gets copies of the handlers and the setup hook as they are now; handlers added to
    // this builder afterwards never reach it.
    auto app = std::make_unique<FakeApp>(std::move(context), key_, handlers_, setup_, layer_.failures);
    // The layer keeps every app so tests can look at it after `run` returns.
    layer_.apps.push_back(std::move(app));
    // The handle must come from new, because its run deletes it.
    return std::unique_ptr<App>(new Handle(*layer_.apps.back()));
  }

 private:
  // `run` releases what build returns for the life of the process; the fake keeps the real app.
  class Handle final : public App {
   public:
    explicit Handle(FakeApp& app) : a_(app) {}
    const AppContext& context() const override { return a_.context(); }
    Result<MenuItem> create_menu_item(const std::string& i, const std::string& t, bool e,
                                      const std::optional<std::string>& acc) override {
      return a_.create_menu_item(i, t, e, acc);
    }
    Result<MenuItem> create_separator() override { return a_.create_separator(); }
    Result<Menu> create_menu(std::vector<MenuItem> items) override { return a_.create_menu(std::move(items)); }
    Result<Image> decode_png(std::span<const uint8_t> png) override { return a_.decode_png(png); }
    Status create_tray_icon(TrayIconAttributes s) override { return a_.create_tray_icon(std::move(s)); }
    Status set_activation_policy(ActivationPolicy p) override { return a_.set_activation_policy(p); }
    std::vector<WebviewEntry> webviews() override { return a_.webviews(); }
    Result<std::optional<Monitor>> tray_monitor() override { return a_.tray_monitor(); }
    void ask_pages(const std::string& e, const std::string& a, std::chrono::milliseconds l,
                   std::function<void()> d) override {
      a_.ask_pages(e, a, l, std::move(d));
    }
    bool begin_exit() override { return a_.begin_exit(); }
    Status request_exit(int s) override { return a_.request_exit(s); }
    [[noreturn]] void exit_now(int s) override { a_.exit_now(s); }
    void run(RunEventCallback cb) override {
      a_.run(std::move(cb));
      // After run returns, the pointer that build handed out is dangling. The FakeApp itself stays
      // in layer_.apps.
      delete this;
    }

   private:
    FakeApp& a_;
  };

  FakeLayer& layer_;
  std::string key_;
  std::vector<WindowEventHandler> handlers_;
  SetupHook setup_;
};

// Every key is recorded, including the keys of builders that never build.
std::unique_ptr<Builder> FakeLayer::new_builder(std::string bridge_key) {
  keys.push_back(bridge_key);
  return std::make_unique<FakeBuilder>(*this, std::move(bridge_key));
}

}  // namespace mq::fake
