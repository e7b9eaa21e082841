/* The baselines: for memory, a shown WebKitGTK window on an empty page, default settings; for start-up,
 * the same window drawing the HTML given as the argument, without accelerated compositing (as the
 * shell draws where GL is software, the bench's usual machine). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 740);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  if (argc > 1) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), argv[1], "about:blank");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", "about:blank");
  }
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
