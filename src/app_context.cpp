/*
 * Parses URL and version text into the context's plain records, builds the layer's fixed catalogue
 * of bridge command groups, and turns it into a PermissionSet. resolve copies every default
 * command of every group into one entry named "group.command" that carries the single window
 * pattern it was given. allows then checks a call against those entries by exact name and by a
 * glob match on the window label. The catalogue is built once, on first use, and every later
 * caller shares it.
 */
#include "app_context.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>

namespace mq {

Result<Url> parse_url(std::string_view text) {
  Url u;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return Result<Url>::failure("not a URL: " + std::string(text));
  u.scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last colon of the authority starts the port; an empty port, a non-digit or a value above
  // 65535 makes from_chars fail or stop short, so the URL is refused.
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), u.port);
    if (ec != std::errc() || p != port.data() + port.size()) return Result<Url>::failure("bad port in URL: " + std::string(text));
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return Result<Url>::failure("URL without host: " + std::string(text));
  u.host = authority;
  return u;
}

// The build after the first '+' is cut off before the pre-release after the first '-', so a '-'
// inside the build stays there; e.g. "1.2.3-rc.1+b-7" gives 1, 2, 3, pre "rc.1" and build "b-7".
Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos) return Result<SemVer>::failure("not a version: " + std::string(text));
    std::string_view num = core.substr(0, dot);
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    if (num.empty() || ec != std::errc() || p != num.data() + num.size())
      return Result<SemVer>::failure("not a version: " + std::string(text));
    core = dot < core.size() ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

const std::vector<CommandGroup>& permission_catalogue() {
  static const std::vector<CommandGroup> groups = [] {
    std::vector<CommandGroup> g = {
        {"app",
         {"version", "name", "layer_version", "identifier", "package_type", "supports_multiple_windows",
          "register_listener", "remove_listener"},
         {}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "set_as_help_menu", "set_as_windows_menu", "text", "set_text",
          "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"},
         {}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
         {}},
        {"webview", {"get_all_webviews", "toggle_devtools", "webview_position", "webview_size"}, {}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "theme", "activity_name", "scene_identifier", "toggle_maximize",
          // Changing commands exist in the catalogue but are in no default set.
          "show", "hide", "set_focus", "set_position", "set_size", "close", "create"},
         {}},
    };
    // Each group's defaults start as all of its commands; for the window group, resize(28) keeps
    // the first 28 names, through toggle_maximize, and drops the seven after it.
    for (auto& group : g) {
      group.defaults = group.commands;
      if (group.name == "window") group.defaults.resize(28);
    }
    // A logging group whose only command is granted to nobody.
    g.push_back({"log", {"log"}, {}});
    return g;
  }();
  return groups;
}

// Tries the pattern once against an empty name: 0 or FNM_NOMATCH means fnmatch could read it, and
// any other value is an error. Every default of every group then becomes one entry, e.g. "path"
// with "join" gives "path.join" with the given pattern.
Result<PermissionSet> PermissionSet::resolve(const std::vector<CommandGroup>& catalogue, std::string_view pattern) {
  std::string pat(pattern);
  // fnmatch has no compile step: a pattern it cannot read makes it answer an error for any name.
  if (fnmatch(pat.c_str(), "", 0) != 0 && fnmatch(pat.c_str(), "", 0) != FNM_NOMATCH)
    return Result<PermissionSet>::failure("bad window pattern: " + pat);
  PermissionSet set;
  for (const auto& group : catalogue)
    for (auto cmd : group.defaults) set.entries_.push_back({std::string(group.name) + "." + std::string(cmd), {pat}});
  return set;
}

// Exact match on the full "group.command" name; window patterns play no part here.
bool PermissionSet::contains(std::string_view command) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.command == command; });
}

// Any call not from the shell's own content is refused before the entries are read. Otherwise an
// entry with the same name must have a pattern that fnmatch, with no flags, matches against the
// label; e.g. "*" matches every label and "main" only "main".
bool PermissionSet::allows(std::string_view command, std::string_view label, bool own_content) const {
  if (!own_content) return false;
  std::string l(label);
  for (const auto& e : entries_) {
    if (e.command != command) continue;
    for (const auto& p : e.window_patterns)
      if (fnmatch(p.c_str(), l.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace mq
