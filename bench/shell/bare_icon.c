/* The baseline for the time to a tray icon: a status icon and nothing else. */
#include <gtk/gtk.h>
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 44, 44);
  gdk_pixbuf_fill(pb, 0x000000ff);
  GtkStatusIcon *icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, NULL));
  gtk_status_icon_set_name(icon, "bench-tray");
  gtk_status_icon_set_from_pixbuf(icon, pb);
  gtk_status_icon_set_visible(icon, TRUE);
  gtk_main();
  return 0;
}
