// The application context: the one immutable record the layer learns the application from.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedded.h"
#include "result.h"

namespace mq {

struct Url {
  std::string scheme, host, path;
  uint16_t port = 0;
};
Result<Url> parse_url(std::string_view text);

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  bool create = true;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, always_on_top = false, skip_taskbar = false;
  bool accept_first_mouse = false, drag_drop_enabled = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true, shadow = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false, incognito = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  Url dev_url;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  bool global_bridge_object = false;
  std::optional<std::string> content_security_policy;  // none configured
  bool macos_private_api = false;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct IconRef {
  const uint8_t* rgba;
  uint32_t width, height;
};

// One group of the layer's built-in bridge commands.
struct CommandGroup {
  std::string_view name;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> defaults;  // what the group's default permission allows
};

// Catalogue of the layer's permissions, from which the resolved set is drawn.
const std::vector<CommandGroup>& permission_catalogue();

class PermissionSet {
 public:
  struct Entry {
    std::string command;  // "group.command"
    std::vector<std::string> window_patterns;
  };
  static Result<PermissionSet> resolve(const std::vector<CommandGroup>& catalogue, std::string_view window_pattern);
  // A call is allowed when its command is in the set, it comes from the shell's own content and the
  // window label matches one of the entry's patterns.
  bool allows(std::string_view command, std::string_view window_label, bool own_content) const;
  bool contains(std::string_view command) const;
  size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

enum class BridgeMode { Plain, Isolated };

struct AppContext {
  Config config;
  std::unique_ptr<Assets> assets;
  IconRef default_window_icon{};
  PackageInfo package_info;
  BridgeMode bridge_mode = BridgeMode::Plain;
  PermissionSet permissions;
  std::vector<std::string> extra_global_scripts;
};

}  // namespace mq
