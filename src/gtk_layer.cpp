#include "gtk_layer.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "bridge.h"
#include "embedded.h"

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

std::string origin_of(const char* uri) {
  if (!uri) return "";
  std::string u = uri;
  size_t sep = u.find("://");
  if (sep == std::string::npos) return "";
  size_t end = u.find_first_of("/?#", sep + 3);
  return u.substr(0, end);
}

class GtkCloseRequest final : public CloseRequest {
 public:
  void prevent_close() override { prevented = true; }
  bool prevented = false;
};

class GtkWin final : public Window {
 public:
  GtkWin(GtkApp& app, const WindowConfig& config);
  std::string label() const override { return label_; }
  Result<bool> is_visible() override { return bool(gtk_widget_get_visible(widget_)); }
  Status show() override {
    gtk_widget_show(widget_);
    return success();
  }
  Status hide() override {
    gtk_widget_hide(widget_);
    return success();
  }
  Status set_focus() override {
    gtk_window_present_with_time(GTK_WINDOW(widget_), gtk_get_current_event_time());
    return success();
  }
  Result<std::optional<Monitor>> current_monitor() override {
    gtk_widget_realize(widget_);
    GdkWindow* gw = gtk_widget_get_window(widget_);
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    if (!mon) return std::optional<Monitor>{};
    GdkRectangle g;
    gdk_monitor_get_geometry(mon, &g);
    int s = gdk_monitor_get_scale_factor(mon);
    // GDK reports logical pixels; the layer speaks physical ones.
    Monitor m{{g.x * s, g.y * s}, {uint32_t(g.width * s), uint32_t(g.height * s)}, double(s)};
    return std::optional<Monitor>{m};
  }
  Result<PhysicalSize> outer_size() override {
    gtk_widget_realize(widget_);
    GdkWindow* gw = gtk_widget_get_window(widget_);
    if (!gw) return Result<PhysicalSize>::failure("window not realised");
    int s = gdk_window_get_scale_factor(gw);
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    if (!gtk_widget_get_mapped(widget_)) gtk_window_get_size(GTK_WINDOW(widget_), &r.width, &r.height);
    return PhysicalSize{uint32_t(r.width * s), uint32_t(r.height * s)};
  }
  Status set_position(LogicalPosition p) override {
    gtk_window_move(GTK_WINDOW(widget_), int(std::lround(p.x)), int(std::lround(p.y)));
    return success();
  }

  GtkWidget* widget() const { return widget_; }
  WebKitWebView* view() const { return view_; }
  GtkApp& owner() { return app_; }

 private:
  GtkApp& app_;
  std::string label_;
  GtkWidget* widget_;
  WebKitWebView* view_ = nullptr;
  bool focus_lent_to_menu_ = false;
};

class GtkApp final : public App, public TrayIcon {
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
    if (!gtk_init_check(nullptr, nullptr)) return Status::failure("cannot open the display");
    g_set_prgname("marblequill");
    g_set_application_name(context_.config.product_name.c_str());
    const IconRef& icon = context_.default_window_icon;
    if (icon.rgba) {
      GdkPixbuf* pb = pixbuf_from_rgba(icon.rgba, icon.width, icon.height);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    }

    // Persistent storage, so the page's IndexedDB and local storage survive restarts.
    std::string base = std::string(g_get_user_data_dir()) + "/marblequill";
    std::string cache = base + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    std::string scheme(shell::scheme());
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkApp::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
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
    status_icon_ = gtk_status_icon_new_from_pixbuf(pb);
    g_object_unref(pb);
    if (!status_icon_) return Status::failure("cannot create the tray icon");
    gtk_status_icon_set_name(status_icon_, tray_->id.c_str());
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
    return success();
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

  Status request_exit(int status) override {
    exit_status_ = status;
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
  WebKitWebContext* web_context() const { return web_context_; }
  Bridge& bridge() { return bridge_; }
  const std::string& key() const { return key_; }

  void window_event(GtkWin& w, WindowEvent event) {
    if (event.kind == WindowEventKind::Focused) bridge_.window_focus_changed(w.label(), event.focused);
    for (auto& h : handlers_) h(w, event);
  }

 private:
  static gboolean on_ready(gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    for (const WindowConfig& c : self->context_.config.windows)
      if (c.create) self->windows_.push_back(std::make_unique<GtkWin>(*self, c));
    self->context_.assets->setup();
    if (auto r = self->setup_(*self); !r) {
      std::cerr << "Failed to setup app: " << r.error() << std::endl;
      std::abort();
    }
    if (self->on_event_) self->on_event_(*self, RunEvent::Ready);
    return G_SOURCE_REMOVE;
  }

  void send(const std::string& label, const std::string& js) {
    for (auto& w : windows_)
      if (w->label() == label)
        webkit_web_view_evaluate_javascript(w->view(), js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::string page_origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
    SchemeResponse r =
        answer_scheme_request(*self->context_.assets, webkit_uri_scheme_request_get_uri(request), page_origin);
    // The answer's buffer goes to WebKit as it is, without a copy.
    auto* body = new std::string(std::move(r.body));
    gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    if (!r.headers.empty()) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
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
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<GtkWin>> windows_;
  std::unique_ptr<TrayIconAttributes> tray_;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  int exit_status_ = 0;
  bool menu_open_ = false;
};

// Refuses drags that come from outside the application (files from a file manager); drags
// inside the page are the page's business.
gboolean refuse_external_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(ctx)) return FALSE;
  gdk_drag_status(ctx, GdkDragAction(0), time);
  return TRUE;
}
gboolean refuse_external_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(ctx)) return FALSE;
  gtk_drag_finish(ctx, FALSE, FALSE, time);
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The manager belongs to this window's web view alone; the page's address decides "own content".
  const char* uri = webkit_web_view_get_uri(win->view());
  win->owner().bridge().handle(win->owner(), win->label(), uri ? uri : "", text);
  g_free(text);
}

GtkWin::GtkWin(GtkApp& app, const WindowConfig& c) : app_(app), label_(c.label) {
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

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string detail = "script-message-received::" + std::string(shell::bridge_handler());
  g_signal_connect(ucm, detail.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(ucm, std::string(shell::bridge_handler()).c_str());
  std::string script = bridge_script(app_.key());
  // Only the shell's own pages get the script, so no other page ever sees this run's key.
  std::string own_pages = std::string(shell::origin()) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                       "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  if (!c.drag_drop_enabled) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(refuse_external_drag_motion), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(refuse_external_drop), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(widget_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* self = static_cast<GtkWin*>(d);
                     GtkCloseRequest close;
                     self->app_.window_event(*self, {WindowEventKind::CloseRequested, false, &close});
                     return close.prevented;
                   }),
                   this);
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* self = static_cast<GtkWin*>(d);
                     if (std::exchange(self->focus_lent_to_menu_, false)) return FALSE;
                     self->app_.window_event(*self, {WindowEventKind::Focused, true, nullptr});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* self = static_cast<GtkWin*>(d);
                     if (self->app_.menu_open()) {
                       self->focus_lent_to_menu_ = true;
                       return FALSE;
                     }
                     self->app_.window_event(*self, {WindowEventKind::Focused, false, nullptr});
                     return FALSE;
                   }),
                   this);

  std::string url = c.url.find("://") == std::string::npos ? std::string(shell::origin()) + "/" + c.url : c.url;
  webkit_web_view_load_uri(view_, url.c_str());
  // Realised now, so the window exists (unmapped) from start-up on.
  gtk_widget_realize(widget_);
  if (c.visible) gtk_widget_show(widget_);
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
    if (auto r = app->init(); !r) return Result<std::unique_ptr<App>>::failure(r.error());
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
