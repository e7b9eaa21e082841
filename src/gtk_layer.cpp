#include "gtk_layer.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <X11/Xatom.h>
#undef Status  // Xlib's macro; the layer has a type of that name
#include <gtk/gtk.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "bridge.h"
#include "embedded.h"
#include "gl_probe.h"
#include "navigation.h"
#include "single_instance.h"
#include "sni_tray.h"
#include "struts.h"
#include "web_engine.h"

// GtkStatusIcon and gtk_menu_popup are deprecated, yet they are what an XEmbed tray speaks.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace mq::gtk {

namespace {

class GtkApp;

GdkPixbuf* pixbuf_from_rgba(const uint8_t* rgba, uint32_t w, uint32_t h) {
  auto* copy = static_cast<guchar*>(g_memdup2(rgba, size_t(w) * h * 4));
  return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, int(w), int(h), int(w) * 4,
                                  [](guchar* p, gpointer) { g_free(p); }, nullptr);
}

// An XEmbed tray manager owns the screen's tray selection while it runs.
bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
}

// A window's CARDINAL property, as many values as it has; none when it has no such property.
std::vector<long> cardinals(Display* x, ::Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(x, w, property, 0, 64, False, XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
      type == XA_CARDINAL && format == 32 && data)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return out;
}

// The docks' reservations: of the window manager's clients and, without one, of the top levels.
std::vector<Strut> dock_struts(GdkDisplay* display) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  ::Window root = DefaultRootWindow(x);
  std::vector<::Window> windows;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, root, gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST"), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &rest, &data) == Success &&
      type == XA_WINDOW && format == 32 && data)
    windows.assign(reinterpret_cast<::Window*>(data), reinterpret_cast<::Window*>(data) + count);
  if (data) XFree(data);
  ::Window parent = None, root_back = None, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(x, root, &root_back, &parent, &children, &n) && children) windows.insert(windows.end(), children, children + n);
  if (children) XFree(children);
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());

  const Atom partial = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT_PARTIAL");
  const Atom plain = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT");
  std::vector<Strut> out;
  // A window may go away while it is asked.
  gdk_x11_display_error_trap_push(display);
  for (::Window w : windows) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) continue;
    std::vector<long> v = cardinals(x, w, partial);
    if (v.size() < 12) {
      v = cardinals(x, w, plain);
      if (v.size() < 4) continue;
      // The old form reserves along the whole edge.
      const long sw = WidthOfScreen(DefaultScreenOfDisplay(x)), sh = HeightOfScreen(DefaultScreenOfDisplay(x));
      v = {v[0], v[1], v[2], v[3], 0, sh - 1, 0, sh - 1, 0, sw - 1, 0, sw - 1};
    }
    if (!(v[0] | v[1] | v[2] | v[3])) continue;
    out.push_back({uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), int32_t(v[4]), int32_t(v[5]),
                   int32_t(v[6]), int32_t(v[7]), int32_t(v[8]), int32_t(v[9]), int32_t(v[10]), int32_t(v[11])});
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}

// A window manager that publishes each monitor's own work area (_GTK_WORKAREAS_D<desktop>) has GDK
// answer right; elsewhere GDK gives the primary monitor the one rectangle of _NET_WORKAREA, however
// its docks are spread over the monitors, and every other monitor its whole frame.
bool gdk_knows_each_work_area(GdkDisplay* display) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::vector<long> desktop =
      cardinals(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, "_NET_CURRENT_DESKTOP"));
  std::string name = "_GTK_WORKAREAS_D" + std::to_string(desktop.empty() ? 0 : desktop[0]);
  Atom atom = XInternAtom(x, name.c_str(), True);
  if (atom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  bool has = XGetWindowProperty(x, DefaultRootWindow(x), atom, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                &rest, &data) == Success && type != None;
  if (data) XFree(data);
  return has;
}

// The layer's picture of a GDK monitor, in physical pixels, with its own work area.
Monitor monitor_of(GdkDisplay* display, GdkMonitor* mon) {
  GdkRectangle g, free;
  gdk_monitor_get_geometry(mon, &g);
  gdk_monitor_get_workarea(mon, &free);
  int s = gdk_monitor_get_scale_factor(mon);
  // GDK reports logical pixels; the layer speaks physical ones.
  Monitor m{{g.x * s, g.y * s}, {uint32_t(g.width * s), uint32_t(g.height * s)}, double(s),
            {free.x * s, free.y * s}, {uint32_t(free.width * s), uint32_t(free.height * s)}};
  if (!GDK_IS_X11_DISPLAY(display) || gdk_knows_each_work_area(display)) return m;
  std::vector<Strut> struts = dock_struts(display);
  // No dock says what it takes: whatever the window manager keeps for itself is in GDK's answer.
  if (struts.empty()) return m;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  PhysicalSize screen{uint32_t(WidthOfScreen(DefaultScreenOfDisplay(x))), uint32_t(HeightOfScreen(DefaultScreenOfDisplay(x)))};
  return reserve_struts(m, screen, struts);
}

class GtkCloseRequest final : public CloseRequest {
 public:
  void prevent_close() override { prevented = true; }
  bool prevented = false;
};

class GtkWin final : public Window, public WebViewHost {
 public:
  GtkWin(GtkApp& app, const WindowConfig& config);
  std::string label() const override { return label_; }
  Result<bool> is_visible() override { return bool(gtk_widget_get_visible(widget_)); }
  Status show() override {
    // A view added to a shown, focused window takes the focus from it; it comes first.
    if (!view_) attach_view();
    gtk_widget_show(widget_);
    return success();
  }
  Status hide() override {
    gtk_widget_hide(widget_);
    return success();
  }
  Status set_focus() override {
    // A request from the bus or a second start carries no event: the server's time stands in, since
    // a focus change stamped "now" loses to whatever the server does next.
    guint32 time = gtk_get_current_event_time();
    GdkWindow* gw = gtk_widget_get_window(widget_);
    if (time == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
    gtk_window_present_with_time(GTK_WINDOW(widget_), time);
    return success();
  }
  Result<std::optional<Monitor>> current_monitor() override {
    gtk_widget_realize(widget_);
    GdkWindow* gw = gtk_widget_get_window(widget_);
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    if (!mon) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(display, mon)};
  }
  Result<PhysicalSize> outer_size() override {
    gtk_widget_realize(widget_);
    GdkWindow* gw = gtk_widget_get_window(widget_);
    if (!gw) return Result<PhysicalSize>::failure("window not realised");
    int s = gdk_window_get_scale_factor(gw);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget_), &w, &h);
    // Between a window manager's reparenting and its telling the frame, GDK answers a 1 x 1 frame;
    // a frame is never smaller than the window inside it.
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    if (gtk_widget_get_mapped(widget_) && r.width >= w && r.height >= h) w = r.width, h = r.height;
    return PhysicalSize{uint32_t(w * s), uint32_t(h * s)};
  }
  Status set_position(LogicalPosition p) override {
    gtk_window_move(GTK_WINDOW(widget_), int(std::lround(p.x)), int(std::lround(p.y)));
    return success();
  }
  Status set_size(LogicalSize size) override {
    gtk_window_resize(GTK_WINDOW(widget_), std::max(1, int(std::lround(size.width))),
                      std::max(1, int(std::lround(size.height))));
    return success();
  }

  GtkWidget* widget() const { return widget_; }
  WebView* view() const { return view_.get(); }

  // The web view comes after the tray icon: making it loads the whole web engine.
  void attach_view();

  // WebViewHost
  void script_message(const std::string& page_uri, const std::string& text) override;
  void page_committed() override;
  void context_menu_opened() override { context_menu_open_ = true; }
  void context_menu_dismissed() override;

 private:
  void focus_out();

  GtkApp& app_;
  WindowConfig config_;
  std::string label_;
  GtkWidget* widget_;
  std::unique_ptr<WebView> view_;
  static constexpr guint kFocusSettleMs = 80;

  bool focus_lent_to_menu_ = false;
  bool context_menu_open_ = false;
  guint focus_out_check_ = 0;
};

class GtkApp final : public App, public TrayIcon, public WebEngineHost {
 public:
  GtkApp(AppContext context, std::string key, std::vector<WindowEventHandler> handlers, SetupHook setup)
      : context_(std::move(context)),
        bridge_(key, [this](const std::string& label, const std::string& js) { send(label, js); }),
        key_(std::move(key)),
        handlers_(std::move(handlers)),
        setup_(std::move(setup)) {}

  Status init() {
    // Wayland lets no client place its own window or embed a tray icon; under a Wayland session
    // the panel goes through XWayland instead.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return Status::failure("cannot open the display", Fault::Environment);
    // GDK ends the process the moment the display goes (an X server ending before its session's
    // programs): first the page is asked to save, wherever its own process outlives the display.
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
      XSetIOErrorHandler(+[](Display*) { return 0; });
      XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), +[](Display*, void* d) {
        static_cast<GtkApp*>(d)->display_lost();
      }, this);
    }
    // GDK balances its toplevel update freezes wrongly when an XEmbed tray maps the icon's window
    // itself, and says so on every such start; the icon works, so that one line is dropped.
    g_log_set_handler("Gdk", G_LOG_LEVEL_CRITICAL, +[](const gchar* domain, GLogLevelFlags level, const gchar* text,
                                                       gpointer) {
      if (text && std::strstr(text, "gdk_window_thaw_toplevel_updates")) return;
      g_log_default_handler(domain, level, text, nullptr);
    }, nullptr);
    g_set_prgname("marblequill");
    g_set_application_name(context_.config.product_name.c_str());
    const IconRef& icon = context_.default_window_icon;
    if (icon.rgba) {
      GdkPixbuf* pb = pixbuf_from_rgba(icon.rgba, icon.width, icon.height);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    }

    // Persistent storage, so the page's IndexedDB and local storage survive restarts. It holds the
    // session token, so it is the user's alone.
    std::string base = std::string(g_get_user_data_dir()) + "/marblequill";
    if (g_mkdir_with_parents(base.c_str(), 0700) != 0 || g_chmod(base.c_str(), 0700) != 0)
      return Status::failure("cannot make the data folder " + base, Fault::Environment);
    // What the engine can fetch again goes where the desktop keeps caches; it too is the user's alone.
    std::string cache = std::string(g_get_user_cache_dir()) + "/marblequill";
    if (g_mkdir_with_parents(cache.c_str(), 0700) != 0 || g_chmod(cache.c_str(), 0700) != 0)
      return Status::failure("cannot make the cache folder " + cache, Fault::Environment);
    switch (instance_.claim(base)) {
      case SingleInstance::Outcome::Other:
        std::exit(0);  // the running shell shows its panel
      case SingleInstance::Outcome::Failed:
        return Status::failure("cannot tell whether another Marblequill is running", Fault::Environment);
      case SingleInstance::Outcome::First:
        instance_.serve([this] { show_main(); });
        break;
    }
    // A session ends its programs by signals (a logout or shutdown, a terminal closing or its ^C;
    // GLib raises SIGTERM when the session bus goes away): they end the shell as "quit" does.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, &GtkApp::on_end_signal, this);
    engine_options_ = {base, cache, std::string(shell::scheme())};
    // The engine loads after the icon; a program without it should fail now, before showing one.
    if (!g_file_test(module_path().c_str(), G_FILE_TEST_IS_REGULAR))
      return Status::failure("the web engine " + module_path() + " is missing");
    return success();
  }

  const AppContext& context() const override { return context_; }

  Result<MenuItem> create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                    const std::optional<std::string>& accelerator) override {
    if (accelerator) return Result<MenuItem>::failure("menu accelerators are not supported");
    return MenuItem{id, text, enabled, false};
  }
  Result<MenuItem> create_separator() override { return MenuItem{"", "", true, true}; }
  Result<Menu> create_menu(std::vector<MenuItem> items) override { return Menu{std::move(items)}; }
  Result<Image> decode_png(std::span<const uint8_t> png) override { return decode_png_rgba(png); }

  Status create_tray_icon(TrayIconAttributes attrs) override {
    tray_ = std::make_unique<TrayIconAttributes>(std::move(attrs));
    GdkPixbuf* pb = pixbuf_from_rgba(tray_->icon.rgba.data(), tray_->icon.width, tray_->icon.height);
    // A template picture is offered under a symbolic name, which the panel (or GTK, for an XEmbed
    // tray) recolours to suit a dark or light panel; the drawn pixels stay the fallback.
    std::string icon_dir, icon_name;
    if (tray_->icon_as_template) {
      icon_dir = std::string(g_get_user_runtime_dir()) + "/marblequill/icons";
      icon_name = "marblequill-tray-symbolic";
      std::string file = icon_dir + "/" + icon_name + ".png";
      if (g_mkdir_with_parents(icon_dir.c_str(), 0700) != 0 || !gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr))
        icon_dir.clear(), icon_name.clear();
    }
    // Hidden until named: naming the icon's window once the tray has mapped it upsets GDK.
    status_icon_ = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, nullptr));
    gtk_status_icon_set_name(status_icon_, tray_->id.c_str());
    if (!icon_name.empty()) {
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());
      GIcon* themed = g_themed_icon_new(icon_name.c_str());
      gtk_status_icon_set_from_gicon(status_icon_, themed);
      g_object_unref(themed);
    } else {
      gtk_status_icon_set_from_pixbuf(status_icon_, pb);
    }
    sni_ = std::make_unique<SniTray>(
        tray_->id, context_.config.product_name, icon_name, icon_dir, tray_->icon, tray_->menu,
        SniTray::Callbacks{
            [this] {
              // Primary activation is a whole click of the primary button.
              TrayIconEvent ev;
              ev.id = tray_->id;
              ev.state = MouseButtonState::Down;
              if (tray_->on_event) tray_->on_event(*this, ev);
              ev.state = MouseButtonState::Up;
              if (tray_->on_event) tray_->on_event(*this, ev);
            },
            [this](const std::string& id) {
              if (tray_->on_menu) tray_->on_menu(*this, MenuEvent{id});
            },
            [this](bool) { tray_hosting_changed(); },
            [this](bool watcher) {
              if (watcher) return;
              // Told while the set-up step runs: the panel waits for it to finish.
              g_idle_add(+[](gpointer d) -> gboolean {
                static_cast<GtkApp*>(d)->no_watcher_at_start();
                return G_SOURCE_REMOVE;
              }, this);
            }});
    g_object_unref(pb);
    g_signal_connect(status_icon_, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                       static_cast<GtkApp*>(d)->tray_hosting_changed();
                     }),
                     this);
    gtk_status_icon_set_title(status_icon_, context_.config.product_name.c_str());
    if (tray_->tooltip) gtk_status_icon_set_tooltip_text(status_icon_, tray_->tooltip->c_str());

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const MenuItem& item : tray_->menu.items) {
      GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      if (!item.separator) {
        g_object_set_data_full(G_OBJECT(w), "mq-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(&GtkApp::on_menu_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(menu_, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer d) {
                       static_cast<GtkApp*>(d)->menu_open_ = false;
                     }),
                     this);
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(&GtkApp::on_icon_button), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(&GtkApp::on_icon_button), this);
    gtk_status_icon_set_visible(status_icon_, TRUE);
    sni_->start();
    // A watcher or a tray manager may still take the icon, or may never show it (a watcher without a
    // host): then the panel is shown once, so the program is not running unseen.
    g_timeout_add_seconds(kTrayDeadlineSeconds, +[](gpointer d) -> gboolean {
      auto* self = static_cast<GtkApp*>(d);
      if (!std::exchange(self->tray_wait_over_, true) && !self->tray_shown()) {
        std::cerr << "marblequill: no system tray took the icon (neither a StatusNotifierItem host nor an XEmbed "
                     "tray); showing the panel instead"
                  << std::endl;
        self->show_main();
      }
      return G_SOURCE_REMOVE;
    }, this);
    return success();
  }

  // With neither a watcher nor a tray manager running (GNOME without an extension, a bare window
  // manager) nothing can show the icon soon, and waiting only hides the program: the panel shows at
  // once. Both kinds of icon keep watching, so a tray that starts later still takes it.
  void no_watcher_at_start() {
    // (A bus slow to answer may tell only after the wait is over, which has dealt with the panel.)
    if (tray_wait_over_ || tray_shown() || xembed_tray_running()) return;
    tray_wait_over_ = true;
    std::cerr << "marblequill: no system tray is running (neither a StatusNotifierItem watcher nor an XEmbed tray "
                 "manager); showing the panel now, and the icon joins a tray that starts later"
              << std::endl;
    show_main();
  }

  bool tray_shown() const {
    return (sni_ && sni_->hosted()) || (status_icon_ && gtk_status_icon_is_embedded(status_icon_));
  }

  // The status-notifier item wins where a host shows it, so one icon is never shown twice.
  void tray_hosting_changed() {
    if (status_icon_) gtk_status_icon_set_visible(status_icon_, !(sni_ && sni_->hosted()));
    if (tray_shown()) attach_views_soon();
  }

  // Loading the engine holds the loop for a while: the icon is drawn first.
  void attach_views_soon() {
    if (views_pending_) return;
    views_pending_ = g_idle_add_full(G_PRIORITY_LOW, +[](gpointer d) -> gboolean {
      auto* self = static_cast<GtkApp*>(d);
      self->views_pending_ = 0;
      self->attach_views();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }

  // The shell's own "show", for a later start of the program and for a missing tray.
  void show_main() {
    attach_views();
    if (tray_ && tray_->on_menu) tray_->on_menu(*this, MenuEvent{"show"});
  }

  void attach_views() {
    for (auto& w : windows_)
      if (!w->view()) w->attach_view();
  }

  Status set_activation_policy(ActivationPolicy policy) override {
    // No dock or menu bar here: accessory means staying out of taskbars and pagers.
    bool hidden = policy != ActivationPolicy::Regular;
    for (auto& w : windows_) {
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->widget()), hidden);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(w->widget()), hidden);
    }
    return success();
  }

  std::vector<WebviewEntry> webviews() override {
    std::vector<WebviewEntry> out;
    for (auto& w : windows_) out.push_back({w->label(), w.get(), 1});
    return out;
  }

  Result<std::optional<Monitor>> tray_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* mon = nullptr;
    GdkScreen* screen = nullptr;
    GdkRectangle area;
    // An XEmbed tray tells where the icon is. A status-notifier host tells nothing to rely on, and
    // it is the pointer that has just used the icon there.
    if (status_icon_ && gtk_status_icon_is_embedded(status_icon_) &&
        gtk_status_icon_get_geometry(status_icon_, &screen, &area, nullptr)) {
      mon = gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2);
    } else if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        mon = gdk_display_get_monitor_at_point(display, x, y);
      }
    }
    if (!mon) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(display, mon)};
  }

  void ask_pages(const std::string& event, const std::string& answer, std::chrono::milliseconds limit,
                 std::function<void()> done) override {
    bridge_.ask(event, answer, std::move(done));
    g_timeout_add(guint(limit.count()), +[](gpointer d) -> gboolean {
      static_cast<GtkApp*>(d)->bridge_.stop_asking();
      return G_SOURCE_REMOVE;
    }, this);
  }

  bool begin_exit() override {
    if (std::exchange(ending_, true)) return false;
    instance_.end();
    return true;
  }

  Status request_exit(int status) override {
    if (!display_lost_) exit_status_ = status;
    exit_requested_ = true;
    gtk_main_quit();
    return success();
  }
  [[noreturn]] void exit_now(int status) override { std::exit(status); }

  void run(RunEventCallback on_event) override {
    on_event_ = std::move(on_event);
    g_idle_add_full(G_PRIORITY_HIGH, &GtkApp::on_ready, this, nullptr);
    gtk_main();
    if (on_event_) on_event_(*this, RunEvent::Exit);
    std::exit(exit_status_);
  }

  // TrayIcon
  std::string id() const override { return tray_ ? tray_->id : ""; }
  App& app() override { return *this; }

  // The tray menu's grab takes keyboard focus from our windows; that is not focus lost to
  // another application.
  bool menu_open() const { return menu_open_; }
  // Loads the engine module on first use; without it the panel could never show a page.
  WebEngine& engine() {
    if (engine_) return *engine_;
    std::string error;
    std::string path = module_path();
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (auto make = reinterpret_cast<NewWebEngine>(dlsym(module, kNewWebEngineSymbol)))
        engine_.reset(make(engine_options_, *this, error));
      else
        error = dlerror();
    } else {
      error = dlerror();
    }
    if (!engine_) {
      std::cerr << "marblequill: cannot load the web engine " << path << ": " << error << std::endl;
      std::abort();
    }
    return *engine_;
  }

  // WebEngineHost
  SchemeResponse answer_scheme(const std::string& uri, const std::string& page_origin) override {
    return answer_scheme_request(*context_.assets, uri, page_origin);
  }
  NavigationVerdict navigation(const std::string& uri, bool new_window, bool user_gesture) override {
    return navigation_verdict(uri, new_window, user_gesture);
  }
  bool is_own_page(const std::string& uri) override { return is_own_content(uri); }
  Bridge& bridge() { return bridge_; }
  const std::string& key() const { return key_; }

  // A navigation leaves the old page's listeners without a page.
  void page_committed(GtkWin& w) { bridge_.drop_listeners(w.label()); }

  void window_event(GtkWin& w, WindowEvent event) {
    if (event.kind == WindowEventKind::Focused) bridge_.window_focus_changed(w.label(), event.focused);
    for (auto& h : handlers_) h(w, event);
  }

 private:
  // Called inside Xlib once the display is gone. GDK's reading of the display stops: from its check
  // of the display Xlib returns harmlessly, and the loop goes on; inside an event, GDK may wait for
  // ever for an answer that cannot come, so the loop runs on here instead until the page has
  // answered or its time is up.
  void display_lost() {
    if (std::exchange(display_lost_, true)) return;
    std::cerr << "marblequill: lost the connection to the display; saving what the page holds, then ending" << std::endl;
    exit_status_ = 1;
    guint last = g_idle_add(+[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    for (guint id = 1; id < last; ++id) {
      GSource* source = g_main_context_find_source_by_id(nullptr, id);
      const char* name = source ? g_source_get_name(source) : nullptr;
      if (name && g_str_has_prefix(name, "GDK X11 Event source")) g_source_destroy(source);
    }
    auto quit = +[](gpointer d) -> gboolean {
      auto* self = static_cast<GtkApp*>(d);
      if (!self->ending_ && self->tray_ && self->tray_->on_menu) self->tray_->on_menu(*self, MenuEvent{"quit"});
      if (!self->ending_) self->exit_now(1);
      return G_SOURCE_REMOVE;
    };
    if (g_main_depth() == 0) {
      g_idle_add(quit, this);
      return;
    }
    quit(this);
    while (!exit_requested_) g_main_context_iteration(nullptr, TRUE);
    std::exit(exit_status_);
  }

  // A second signal while the page saves ends the shell at once.
  static gboolean on_end_signal(gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    if (self->ending_ || !self->tray_ || !self->tray_->on_menu || self->quit_pending_) self->exit_now(self->exit_status_);
    // Keys typed just before the signal wait in the display's queue: the page gets them first.
    self->quit_pending_ = g_idle_add_full(G_PRIORITY_DEFAULT + 1, +[](gpointer d) -> gboolean {
      auto* app = static_cast<GtkApp*>(d);
      app->tray_->on_menu(*app, MenuEvent{"quit"});
      return G_SOURCE_REMOVE;
    }, self, nullptr);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_ready(gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    for (const WindowConfig& c : self->context_.config.windows)
      if (c.create) self->windows_.push_back(std::make_unique<GtkWin>(*self, c));
    self->context_.assets->setup();
    if (auto r = self->setup_(*self); !r) {
      std::cerr << "Failed to setup app: " << r.error() << std::endl;
      std::abort();
    }
    // The web views follow once a tray has the icon, or shortly in any case.
    if (self->tray_shown()) self->attach_views_soon();
    g_timeout_add(kViewDelayMs, +[](gpointer d) -> gboolean {
      static_cast<GtkApp*>(d)->attach_views_soon();
      return G_SOURCE_REMOVE;
    }, self);
    if (self->on_event_) self->on_event_(*self, RunEvent::Ready);
    return G_SOURCE_REMOVE;
  }

  void send(const std::string& label, const std::string& js) {
    for (auto& w : windows_)
      if (w->label() == label && w->view()) w->view()->evaluate(js);
  }

  // The module sits beside the program.
  static std::string module_path() {
    char* exe = g_file_read_link("/proc/self/exe", nullptr);
    char* dir = exe ? g_path_get_dirname(exe) : g_strdup(".");
    std::string path = std::string(dir) + "/" + kWebEngineModule;
    g_free(dir);
    g_free(exe);
    return path;
  }

  static void on_menu_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "mq-id"));
    if (self->tray_ && self->tray_->on_menu && id) self->tray_->on_menu(*self, MenuEvent{id});
  }

  static gboolean on_icon_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    TrayIconEvent ev;
    ev.kind = e->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click;
    ev.button = e->button == 3 ? MouseButton::Right : e->button == 2 ? MouseButton::Middle : MouseButton::Left;
    ev.state = e->type == GDK_BUTTON_RELEASE ? MouseButtonState::Up : MouseButtonState::Down;
    ev.position = {int32_t(e->x_root), int32_t(e->y_root)};
    ev.id = self->tray_->id;
    bool opens_menu = ev.kind == TrayEventKind::Click && ev.state == MouseButtonState::Down &&
                      (ev.button == MouseButton::Right || (ev.button == MouseButton::Left && self->tray_->menu_on_left_click));
    if (opens_menu) self->menu_open_ = true;
    if (opens_menu)
      gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, self->status_icon_,
                     e->button, e->time);
    if (self->tray_->on_event) self->tray_->on_event(*self, ev);
    return opens_menu;
  }

  AppContext context_;
  Bridge bridge_;
  std::string key_;
  std::vector<WindowEventHandler> handlers_;
  SetupHook setup_;
  RunEventCallback on_event_;
  WebEngineOptions engine_options_;
  std::unique_ptr<WebEngine> engine_;
  std::vector<std::unique_ptr<GtkWin>> windows_;
  static constexpr guint kTrayDeadlineSeconds = 8;
  static constexpr guint kViewDelayMs = 400;

  SingleInstance instance_;
  std::unique_ptr<TrayIconAttributes> tray_;
  std::unique_ptr<SniTray> sni_;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  int exit_status_ = 0;
  bool menu_open_ = false;
  bool ending_ = false;
  bool display_lost_ = false;
  bool exit_requested_ = false;
  guint quit_pending_ = 0;
  bool tray_wait_over_ = false;  // the panel was shown for want of a tray, or the wait for one ended
  guint views_pending_ = 0;
};

void GtkWin::script_message(const std::string& page_uri, const std::string& text) {
  app_.bridge().handle(app_, label_, page_uri, text);
}

// A navigation leaves the old page's listeners without a page.
void GtkWin::page_committed() { app_.page_committed(*this); }

void GtkWin::context_menu_dismissed() {
  context_menu_open_ = false;
  // Dismissed by a press elsewhere on the screen: focus went with it.
  g_timeout_add(150, +[](gpointer d) -> gboolean {
    auto* self = static_cast<GtkWin*>(d);
    if (self->focus_lent_to_menu_ && !gtk_window_is_active(GTK_WINDOW(self->widget_))) {
      self->focus_lent_to_menu_ = false;
      self->app_.window_event(*self, {WindowEventKind::Focused, false, nullptr});
    }
    return G_SOURCE_REMOVE;
  }, this);
}

GtkWin::GtkWin(GtkApp& app, const WindowConfig& c) : app_(app), config_(c), label_(c.label) {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(widget_);
  gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_default_size(win, int(c.width), int(c.height));
  GdkGeometry hints{};
  int mask = 0;
  if (c.min_width && c.min_height) {
    hints.min_width = int(*c.min_width);
    hints.min_height = int(*c.min_height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width && c.max_height) {
    hints.max_width = int(*c.max_width);
    hints.max_height = int(*c.max_height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(win, nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  gtk_window_set_resizable(win, c.resizable);
  gtk_window_set_accept_focus(win, c.focusable);
  gtk_window_set_deletable(win, c.closable);
  if (c.x && c.y) gtk_window_move(win, int(*c.x), int(*c.y));

  g_signal_connect(widget_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* self = static_cast<GtkWin*>(d);
                     GtkCloseRequest close;
                     self->app_.window_event(*self, {WindowEventKind::CloseRequested, false, &close});
                     return close.prevented;
                   }),
                   this);
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* self = static_cast<GtkWin*>(d);
                     // Back before a loss was told: nobody heard of it, so nothing is told now.
                     if (self->focus_out_check_) {
                       g_source_remove(std::exchange(self->focus_out_check_, 0));
                       return FALSE;
                     }
                     if (std::exchange(self->focus_lent_to_menu_, false)) return FALSE;
                     self->app_.window_event(*self, {WindowEventKind::Focused, true, nullptr});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     static_cast<GtkWin*>(d)->focus_out();
                     return FALSE;
                   }),
                   this);

  // Realised now, so the window exists (unmapped) from start-up on.
  gtk_widget_realize(widget_);
  if (c.visible) gtk_widget_show(widget_);
}

void GtkWin::focus_out() {
  // The tray's menu and the page's context menu grab the keyboard: that is our own menu, not
  // focus lost to another application.
  if (app_.menu_open() || context_menu_open_) {
    focus_lent_to_menu_ = true;
    return;
  }
  // Without a window manager, focus that follows the pointer flickers out and back in as the
  // panel takes it; only a loss that lasts counts.
  if (focus_out_check_) return;
  focus_out_check_ = g_timeout_add(kFocusSettleMs, +[](gpointer d) -> gboolean {
    auto* self = static_cast<GtkWin*>(d);
    self->focus_out_check_ = 0;
    self->app_.window_event(*self, {WindowEventKind::Focused, false, nullptr});
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkWin::attach_view() {
  WebViewOptions options;
  options.bridge_handler = std::string(shell::bridge_handler());
  options.bridge_script = bridge_script(app_.key());
  options.own_pages = std::string(shell::origin()) + "/*";
  options.refuse_external_drops = !config_.drag_drop_enabled;
  options.compositing = !gl_is_software();
  view_ = app_.engine().create_view(options, *this);
  gtk_container_add(GTK_CONTAINER(widget_), view_->widget());
  gtk_widget_show(view_->widget());

  const std::string& u = config_.url;
  view_->load(u.find("://") == std::string::npos ? std::string(shell::origin()) + "/" + u : u);
}

class GtkBuilder final : public Builder {
 public:
  explicit GtkBuilder(std::string key) : key_(std::move(key)) {}
  void add_window_event_handler(WindowEventHandler h) override { handlers_.push_back(std::move(h)); }
  void set_setup(SetupHook hook) override { setup_ = std::move(hook); }
  // GTK windows carry no application menu bar of their own; the switch is kept for other platforms.
  void enable_standard_menu(bool on) override { standard_menu_ = on; }
  Result<std::unique_ptr<App>> build(AppContext context) override {
    auto app = std::make_unique<GtkApp>(std::move(context), key_, handlers_, setup_);
    if (auto r = app->init(); !r) return Result<std::unique_ptr<App>>::failure(r.error(), r.fault());
    return std::unique_ptr<App>(std::move(app));
  }

 private:
  std::string key_;
  std::vector<WindowEventHandler> handlers_;
  SetupHook setup_;
  bool standard_menu_ = false;
};

class GtkLayer final : public Layer {
 public:
  std::unique_ptr<Builder> new_builder(std::string key) override { return std::make_unique<GtkBuilder>(std::move(key)); }
};

}  // namespace

Layer& layer() {
  static GtkLayer instance;
  return instance;
}

}  // namespace mq::gtk
