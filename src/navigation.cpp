/*
 * Decides where the panel's web view may navigate.
 */
#include "navigation.h"

#include "bridge.h"

namespace mq {

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window, bool user_gesture) {
  // A new-window https link with a click opens the browser; one without a click is ignored.
  if (!new_window && (is_own_content(uri) || uri.starts_with("about:"))) return NavigationVerdict::Allow;
  bool web_link = uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
  return web_link && user_gesture ? NavigationVerdict::OpenInBrowser : NavigationVerdict::Ignore;
}

}  // namespace mq
