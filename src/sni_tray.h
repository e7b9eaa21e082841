// A tray icon offered as a StatusNotifierItem on the session bus, with its menu exported the way
// such hosts read menus. Panels that no longer host XEmbed icons (KDE, GNOME with the usual
// extension, most Wayland desktops) show these.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layer.h"

namespace mq::gtk {

class SniTray {
 public:
  struct Callbacks {
    std::function<void()> activate;                   // primary activation
    std::function<void(const std::string&)> menu;     // a menu item's id
    std::function<void(bool)> hosted;                 // a watcher with a host took the item (or lost it)
    std::function<void(bool)> looked;                 // once, after start: whether a watcher was there
  };

  // `icon_name` is looked up by the host (a symbolic name it may recolour); `pixmap` is the fallback.
  SniTray(std::string id, std::string title, std::string icon_name, std::string icon_theme_path, const Image& pixmap,
          const Menu& menu, Callbacks callbacks);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Connects to the session bus and registers with a watcher whenever one is present, now or later.
  void start();
  bool hosted() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mq::gtk
