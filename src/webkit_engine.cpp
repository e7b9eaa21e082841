// The web engine module: WebKitGTK behind the small interface of web_engine.h.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "web_engine.h"

namespace mq::gtk {
namespace {

std::string origin_of(const char* uri) {
  if (!uri) return "";
  std::string u = uri;
  size_t sep = u.find("://");
  if (sep == std::string::npos) return "";
  size_t end = u.find_first_of("/?#", sep + 3);
  return u.substr(0, end);
}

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

class KitEngine;

class KitView final : public WebView {
 public:
  KitView(KitEngine& engine, const WebViewOptions& options, WebViewHost& host);
  // The window may have destroyed the widget already; the reference keeps it until here.
  ~KitView() override {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  }
  GtkWidget* widget() override { return GTK_WIDGET(view_); }
  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
  void evaluate(const std::string& js) override {
    webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);

  KitEngine& engine_;
  WebViewHost& host_;
  WebKitWebView* view_ = nullptr;
};

class KitEngine final : public WebEngine {
 public:
  KitEngine(const WebEngineOptions& options, WebEngineHost& host) : host_(host) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr);
    // A long session (a hundred notes typed) leaves tens of MiB of garbage in the web process, which
    // the engine gives back only under memory pressure, and under the default limit (the machine's
    // memory) that never comes; above the page's working set it now does. Nothing is ever killed.
    // The smallest cache model is left out: it saved nothing measurable, and pruning the decoded
    // images of a page loaded while hidden can only slow its first show.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.3);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                               "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, options.scheme.c_str(), &KitEngine::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());
  }

  std::unique_ptr<WebView> create_view(const WebViewOptions& options, WebViewHost& host) override {
    return std::make_unique<KitView>(*this, options, host);
  }

  WebKitWebContext* context() const { return context_; }
  WebEngineHost& host() { return host_; }

 private:
  // The web process's working set with a large board is about 60 MiB: the first release starts at 60,
  // the stronger one at 100.
  static constexpr guint kMemoryLimitMiB = 200;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<KitEngine*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SchemeResponse r = self->host_.answer_scheme(webkit_uri_scheme_request_get_uri(request),
                                                 origin_of(view ? webkit_web_view_get_uri(view) : nullptr));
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

  WebEngineHost& host_;
  WebKitWebContext* context_ = nullptr;
};

void KitView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<KitView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The manager belongs to this web view alone; the page's address decides "own content".
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->host_.script_message(uri ? uri : "", text);
  g_free(text);
}

KitView::KitView(KitEngine& engine, const WebViewOptions& options, WebViewHost& host) : engine_(engine), host_(host) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string detail = "script-message-received::" + options.bridge_handler;
  g_signal_connect(ucm, detail.c_str(), G_CALLBACK(&KitView::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(ucm, options.bridge_handler.c_str());
  // Only the shell's own pages get the script, so no other page ever sees this run's key.
  const char* allow[] = {options.own_pages.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(options.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_.context(),
                                       "user-content-manager", ucm, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(ucm);
  if (!options.compositing)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options.refuse_external_drops) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(refuse_external_drag_motion), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(refuse_external_drop), nullptr);
  }
  g_signal_connect(view_, "context-menu", G_CALLBACK(&KitView::on_context_menu), this);
  g_signal_connect(view_, "context-menu-dismissed", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                     static_cast<KitView*>(d)->host_.context_menu_dismissed();
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&KitView::on_decide_policy), this);
  // The focus timer's system notifications: granted to the shell's own pages, nothing else asked.
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer d) -> gboolean {
                     auto* self = static_cast<KitView*>(d);
                     const char* uri = webkit_web_view_get_uri(view);
                     if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri &&
                         self->engine_.host().is_own_page(uri))
                       webkit_permission_request_allow(request);
                     else
                       webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<KitView*>(d)->host_.page_committed();
                   }),
                   this);
  // A page whose process has ended (a crash, or its display gone) is gone as a replaced one is: it
  // will answer no question.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                     static_cast<KitView*>(d)->host_.page_committed();
                   }),
                   this);
}

// A panel's context menu: editing in text fields, spelling suggestions, nothing else. Navigation
// and reload items would act on a hidden page.
gboolean KitView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer data) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  std::vector<WebKitContextMenuItem*> keep;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        keep.push_back(item);
        break;
      default:
        // Separators stay between kept groups only.
        if (webkit_context_menu_item_is_separator(item) && !keep.empty() &&
            !webkit_context_menu_item_is_separator(keep.back()))
          keep.push_back(item);
        break;
    }
  }
  while (!keep.empty() && webkit_context_menu_item_is_separator(keep.back())) keep.pop_back();
  for (auto* item : keep) g_object_ref(item);
  webkit_context_menu_remove_all(menu);
  for (auto* item : keep) {
    webkit_context_menu_append(menu, item);
    g_object_unref(item);
  }
  if (keep.empty()) return TRUE;
  static_cast<KitView*>(data)->host_.context_menu_opened();
  return FALSE;
}

// The panel shows the shell's own pages only; a link elsewhere goes to the user's browser.
gboolean KitView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<KitView*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  NavigationVerdict verdict = self->engine_.host().navigation(
      target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, webkit_navigation_action_is_user_gesture(action));
  if (verdict == NavigationVerdict::Allow) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenInBrowser) g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
  return TRUE;
}

}  // namespace
}  // namespace mq::gtk

extern "C" __attribute__((visibility("default"))) mq::gtk::WebEngine* mq_new_web_engine(
    const mq::gtk::WebEngineOptions& options, mq::gtk::WebEngineHost& host, std::string& error) {
  try {
    return new mq::gtk::KitEngine(options, host);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

static_assert(std::is_same_v<decltype(&mq_new_web_engine), mq::gtk::NewWebEngine>);
