// The web-engine half of the GTK backend. It lives in a module of its own, loaded once the tray
// icon stands: linking the engine's libraries into the program would make every start wait for
// them (a few hundred milliseconds) before the icon appears.
#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "embedded.h"
#include "navigation.h"

namespace mq::gtk {

// What the shell answers for the engine; called on the main thread.
class WebEngineHost {
 public:
  virtual ~WebEngineHost() = default;
  virtual SchemeResponse answer_scheme(const std::string& uri, const std::string& page_origin) = 0;
  virtual NavigationVerdict navigation(const std::string& uri, bool new_window, bool user_gesture) = 0;
  virtual bool is_own_page(const std::string& uri) = 0;
};

// What one web view tells the window that holds it.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  virtual void script_message(const std::string& page_uri, const std::string& text) = 0;
  // The view shows a new page, or its page has ended: the old one hears nothing more.
  virtual void page_committed() = 0;
  // The view's own context menu takes a grab while open: not focus lost to another program.
  virtual void context_menu_opened() = 0;
  virtual void context_menu_dismissed() = 0;
};

struct WebViewOptions {
  std::string bridge_handler;  // the script-message handler the bridge script posts to
  std::string bridge_script;   // injected at document start into the top frame of own pages
  std::string own_pages;       // URL pattern of the shell's own pages
  bool refuse_external_drops = false;
  bool compositing = true;     // accelerated compositing; off where GL is drawn on the CPU
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual GtkWidget* widget() = 0;
  virtual void load(const std::string& url) = 0;
  virtual void evaluate(const std::string& js) = 0;
};

struct WebEngineOptions {
  std::string data_dir;   // persistent web storage
  std::string cache_dir;
  std::string scheme;     // the shell's content scheme, answered by the host
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  virtual std::unique_ptr<WebView> create_view(const WebViewOptions& options, WebViewHost& host) = 0;
};

// The module's one exported entry: a new engine, or nullptr with `error` set.
using NewWebEngine = WebEngine* (*)(const WebEngineOptions& options, WebEngineHost& host, std::string& error);
inline constexpr const char kNewWebEngineSymbol[] = "mq_new_web_engine";
inline constexpr const char kWebEngineModule[] = "libmarblequill-web.so";

}  // namespace mq::gtk
