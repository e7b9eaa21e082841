/* A stand-in status-notifier watcher with a host (or, given --no-host, one whose host never came), on
 * the test's private session bus: it prints "ready" once it owns its name and "registered NAME" for
 * each item that registers. */
#include <gio/gio.h>
#include <stdio.h>

/* Introspection data that on_bus parses; only its first interface is registered, so call and get
   see only the methods and properties declared here. */
static const char *xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* Owned copies of each registered item name, in arrival order; call appends them and get lists
   them. */
static GPtrArray *items;
/* Answer for IsStatusNotifierHostRegistered; main clears it for --no-host. */
static gboolean host = TRUE;

static void call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                 const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)bus; (void)path; (void)iface; (void)data;
  /* Only item registrations are recorded; RegisterStatusNotifierHost and any other method get an
     empty reply and change nothing. */
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *name = NULL;
    g_variant_get(params, "(&s)", &name);
    g_ptr_array_add(items, g_strdup(name));
    /* The printed line carries the caller's unique bus name after the item name. */
    printf("registered %s %s\n", name, sender);
    fflush(stdout);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant *get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                     const gchar *name, GError **error, gpointer data) {
  (void)bus; (void)sender; (void)path; (void)iface; (void)error; (void)data;
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Any other property name falls through to the item list, an empty array before the first
     registration. */
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; i++) g_variant_builder_add(&b, "s", (const char *)items->pdata[i]);
  return g_variant_builder_end(&b);
}

static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)name; (void)data;
  /* No set handler is given, since all three properties are read-only. */
  static const GDBusInterfaceVTable vt = {call, get, NULL, {0}};
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, NULL);
  /* GDBus runs this handler before the name is acquired, so the object is already registered when
     "ready" is printed. */
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vt, NULL, NULL, NULL);
}

static void acquired(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus; (void)data;
  printf("ready %s\n", name);
  fflush(stdout);
}

int main(int argc, char **argv) {
  /* Only the first argument is looked at; anything else leaves the host reported as present. */
  host = !(argc > 1 && g_strcmp0(argv[1], "--no-host") == 0);
  items = g_ptr_array_new();
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, acquired,
                 NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
