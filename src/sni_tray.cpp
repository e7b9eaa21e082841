/*
 * Exports a status-notifier tray item and its one-level dbusmenu on the session bus. The
 * constructor turns the RGBA picture into an ARGB pixmap and keeps the menu and callbacks in a
 * heap State. start() fetches the bus asynchronously, and on_bus then registers both objects, owns
 * a per-process name and follows the watcher. When the watcher appears, the item registers itself
 * and then asks whether a host is registered. The owner learns the first answer through
 * callbacks.looked and later changes through callbacks.hosted. Every D-Bus handler gets the State
 * pointer, so the destructor cancels pending calls and removes each registration it made.
 */
#include "sni_tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace mq::gtk {

namespace {

// The item and its menu are exported at these paths; the item's Menu property returns kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// kWatcherName serves both as the watcher's bus name and as its interface name.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// on_bus parses this once and registers interfaces[0] at kItemPath; item_get and item_call serve
// what it declares.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// These are the declarations that menu_get and menu_call answer at kMenuPath.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
 </interface>
</node>)xml";

// A bus to talk to without starting one: X11 autolaunch would spawn a bus daemon of our own.
bool session_bus_expected() {
  // A non-empty address variable counts as a configured bus; otherwise the bus socket under the
  // runtime folder must exist.
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace

// Handlers reach everything through this pointer; registration ids stay zero until made, so the
// destructor undoes only what was done.
struct SniTray::State {
  std::string id, title, icon_name, icon_theme_path;
  GVariant* pixmaps = nullptr;  // a(iiay), owned
  Menu menu;
  Callbacks callbacks;
  // It is cancelled in the destructor so that pending replies see a cancelled result and never use
  // the freed state.
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint item_reg = 0, menu_reg = 0, own_id = 0, watch_id = 0, host_signal = 0;
  bool hosted = false;
  // std::exchange lets only the first look through. If the watcher is absent at start and appears
  // later, only false reaches callbacks.looked.
  bool looked = false;

  // Cancelling comes first. Subscriptions and registrations need the connection, so they go before
  // its reference is dropped.
  ~State() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (bus) {
      if (host_signal) g_dbus_connection_signal_unsubscribe(bus, host_signal);
      if (item_reg) g_dbus_connection_unregister_object(bus, item_reg);
      if (menu_reg) g_dbus_connection_unregister_object(bus, menu_reg);
      g_object_unref(bus);
    }
    if (pixmaps) g_variant_unref(pixmaps);
  }

  // The first word on whether a watcher owns its name; later changes come as `hosted`.
  void look(bool watcher) {
    if (std::exchange(looked, true)) return;
    if (callbacks.looked) callbacks.looked(watcher);
  }

  void set_hosted(bool on) {
    // Repeats are dropped, so callbacks.hosted fires only on a change.
    if (on == hosted) return;
    hosted = on;
    if (callbacks.hosted) callbacks.hosted(on);
  }

  // A new floating empty a(iiay) for the pixmap properties the item leaves blank.
  GVariant* empty_pixmaps() const { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Unknown names give nullptr, which item_get turns into an UnknownProperty error. The stored
  // pixmaps get an extra reference, so the array survives when the caller releases what it
  // receives.
  GVariant* item_property(const char* name) {
    std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(id.c_str());
    if (p == "Title") return g_variant_new_string(title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(icon_name.c_str());
    if (p == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    if (p == "IconPixmap") return g_variant_ref(pixmaps);
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") return g_variant_new_string("");
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // The tooltip is the icon name, no pixmaps, the title and an empty body.
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", icon_name.c_str(), empty_pixmaps(), title.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Menu item n (1-based) of `menu`; 0 is the root.
  GVariant* menu_item_properties(int n) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (n == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const MenuItem& item = menu.items[size_t(n - 1)];
      if (item.separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      } else {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      }
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // Only the root lists children, each as a childless layout, so the tree is one level deep: three
  // items give root 0 with children 1, 2 and 3.
  GVariant* menu_layout(int n, bool with_children) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (n == 0 && with_children)
      for (int i = 1; i <= int(menu.items.size()); ++i)
        g_variant_builder_add(&children, "v", menu_layout(i, false));
    return g_variant_new("(i@a{sv}av)", n, menu_item_properties(n), &children);
  }

  // Ids 0 through items.size() are valid: with two items, 0, 1 and 2 pass, while -1 and 3 fail.
  bool valid_item(int n) const { return n >= 0 && n <= int(menu.items.size()); }

  // Only a "clicked" on a real item, not a separator and enabled, reaches callbacks.menu, which
  // gets the item's id rather than its position.
  void menu_event(int n, const char* event) {
    if (n < 1 || !valid_item(n) || std::string(event) != "clicked") return;
    const MenuItem& item = menu.items[size_t(n - 1)];
    if (!item.separator && item.enabled && callbacks.menu) callbacks.menu(item.id);
  }

  // Reads the watcher's host property with a 2-second timeout and the state's cancellable.
  void check_host() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, cancel,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          if (!reply) return;  // cancelled, or a watcher without the property: keep what we know
          auto* self = static_cast<State*>(data);
          GVariant* inner = nullptr;
          g_variant_get(reply, "(v)", &inner);
          // A reply that is not a boolean counts as no host.
          bool on = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
          g_variant_unref(inner);
          g_variant_unref(reply);
          self->set_hosted(on);
        },
        this);
  }

  // Only a successful reply goes on to check_host; a failed or cancelled call leaves hosted as it
  // was.
  void register_with_watcher() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, cancel,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          if (!reply) return;
          g_variant_unref(reply);
          static_cast<State*>(data)->check_host();
        },
        this);
  }

  // Keeps the connection reference handed over by g_bus_get_finish; the destructor releases it.
  void on_bus(GDBusConnection* connection) {
    bus = connection;
    static GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    static const GDBusInterfaceVTable item_vtable = {&State::item_call, &State::item_get, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {&State::menu_call, &State::menu_get, nullptr, {}};
    item_reg = g_dbus_connection_register_object(bus, kItemPath, item_info->interfaces[0], &item_vtable, this,
                                                 nullptr, nullptr);
    menu_reg = g_dbus_connection_register_object(bus, kMenuPath, menu_info->interfaces[0], &menu_vtable, this,
                                                 nullptr, nullptr);
    // If either object fails to register, the start is reported as having no watcher and no name
    // is owned.
    if (!item_reg || !menu_reg) return look(false);
    // For pid 4242 the name is org.kde.StatusNotifierItem-4242-1; this is the name handed to the
    // watcher.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    own_id = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    // Each host-registered signal re-reads the property. The subscription exists before the watch
    // below can register the item.
    host_signal = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<State*>(data)->check_host();
        },
        this, nullptr);
    // The watch covers a watcher that is already running and one that starts or exits later. Its
    // appearance reports the watcher and registers the item; its disappearance reports it absent
    // and clears hosted.
    watch_id = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<State*>(data);
          self->look(true);
          self->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<State*>(data);
          self->look(false);
          self->set_hosted(false);
        },
        this, nullptr);
  }

  // Only Activate reaches a callback, and its coordinates are ignored.
  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (std::string(method) == "Activate" && self->callbacks.activate) self->callbacks.activate();
    // The host draws the exported menu itself; the other calls need nothing of ours.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer data) {
    GVariant* v = static_cast<State*>(data)->item_property(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  // Fixed answers: protocol version 3, left-to-right text, normal status and no icon theme paths.
  static GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer) {
    std::string p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::string method = method_name;
    // The property-name filter is ignored. Any nonzero depth, including -1, returns the children.
    // The revision is always 1, matching a menu copied once in the constructor.
    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_variant_get(params, "(ii^as)", &parent, &depth, nullptr);
      if (!self->valid_item(parent))
        return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "no item %d", parent);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", 1u, self->menu_layout(parent, depth != 0)));
    } else if (method == "GetGroupProperties") {
      // Unknown ids are skipped: ids [0, 2, 9] with two items return entries for 0 and 2.
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^as)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 n;
      while (g_variant_iter_next(ids, "i", &n))
        if (self->valid_item(n)) g_variant_builder_add(&out, "(i@a{sv})", n, self->menu_item_properties(n));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (method == "GetProperty") {
      gint32 n = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &n, &name);
      // Builds the item's whole property dict, takes one key and frees the dict. A separator asked
      // for "label" therefore gets an error.
      GVariant* props = self->valid_item(n) ? self->menu_item_properties(n) : nullptr;
      GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      if (props) g_variant_unref(g_variant_ref_sink(props));
      if (!value)
        return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "no property %s on %d", name, n);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (method == "Event") {
      gint32 n = 0;
      const gchar* event = nullptr;
      // The host gets its reply before the click is handled.
      g_variant_get(params, "(i&svu)", &n, &event, nullptr, nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->menu_event(n, event);
    } else if (method == "EventGroup") {
      // Events are collected, answered with an empty idErrors, then handled like Event; unknown
      // ids are dropped silently.
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      gint32 n;
      const gchar* event;
      GVariant* payload;
      guint32 ts;
      std::vector<std::pair<int, std::string>> todo;
      while (g_variant_iter_next(events, "(i&svu)", &n, &event, &payload, &ts)) {
        todo.emplace_back(n, event);
        g_variant_unref(payload);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (auto& [id, ev] : todo) self->menu_event(id, ev.c_str());
    } else if (method == "AboutToShow") {
      // The menu does not change when it opens, so no update is reported.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, none2));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method_name);
    }
  }
};

// Nothing touches the bus until start().
SniTray::SniTray(std::string id, std::string title, std::string icon_name, std::string icon_theme_path,
                 const Image& pixmap, const Menu& menu, Callbacks callbacks)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.id = std::move(id);
  s.title = std::move(title);
  s.icon_name = std::move(icon_name);
  s.icon_theme_path = std::move(icon_theme_path);
  s.menu = menu;
  s.callbacks = std::move(callbacks);
  // ARGB32 in network byte order, as the item's pixmaps travel.
  std::string argb(size_t(pixmap.width) * pixmap.height * 4, '\0');
  for (size_t i = 0; i + 3 < pixmap.rgba.size() && i < argb.size(); i += 4) {
    argb[i] = char(pixmap.rgba[i + 3]);
    argb[i + 1] = char(pixmap.rgba[i]);
    argb[i + 2] = char(pixmap.rgba[i + 1]);
    argb[i + 3] = char(pixmap.rgba[i + 2]);
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", int(pixmap.width), int(pixmap.height), bytes);
  // ref_sink takes ownership of the floating array, which the destructor releases; bytes and one
  // are consumed by their containers.
  s.pixmaps = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1));
}

SniTray::~SniTray() = default;

void SniTray::start() {
  // Without an expected bus, the start reports no watcher at once and never connects.
  if (!session_bus_expected()) return state_->look(false);
  g_bus_get(
      G_BUS_TYPE_SESSION, state_->cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(res, &error);
        // Cancelled, the state is gone with the tray; any other failure leaves no bus to find a watcher on.
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // On a cancelled failure the state is left untouched; any other failure reports no
        // watcher.
        if (bus)
          static_cast<State*>(data)->on_bus(bus);
        else if (!cancelled)
          static_cast<State*>(data)->look(false);
      },
      state_.get());
}

// Stays false until check_host sees a registered host.
bool SniTray::hosted() const { return state_->hosted; }

}  // namespace mq::gtk
