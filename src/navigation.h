// Where a navigation of the panel's web view may go. The panel shows the shell's own pages only:
// a remote page in an always-on-top panel could never be left.
#pragma once
#include <string_view>

namespace mq {

enum class NavigationVerdict { Allow, Ignore, OpenInBrowser };

// `new_window`: the page asked for another window (a link with a target); `user_gesture`: a click
// or key started it, so a page cannot open the browser by itself.
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window, bool user_gesture);

}  // namespace mq
