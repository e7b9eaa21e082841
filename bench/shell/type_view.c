/* A WebKitGTK window set up as the shell's panel is where GL is software (1100 x 740, no accelerated
 * compositing), showing DIR/PAGE under the shell's own scheme, so the page behaves as in the shell.
 * Its storage goes under $XDG_DATA_HOME. Each line on stdin is a script run in the page; its result comes back as one line on stdout.
 *   type_view DIR PAGE */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Set once in main from argv[1], before the page loads; on_request joins every requested path onto
   it. */
static const char *dir;
/* Global so that on_stdin can run each script in the same view that main created. */
static WebKitWebView *view;

/* Only the text from the last dot is compared, exactly and case-sensitively: "/app.min.js" gives
   ".js" and "text/javascript", while a path with no dot, or an extension not in the table, gives
   "application/octet-stream". */
static const char *content_type(const char *path) {
  static const struct { const char *ext, *type; } types[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},     {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".woff2", "font/woff2"},   {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  const char *dot = strrchr(path, '.');
  for (size_t i = 0; dot && i < sizeof types / sizeof *types; i++)
    if (strcmp(dot, types[i].ext) == 0) return types[i].type;
  return "application/octet-stream";
}

static void on_request(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  /* An empty path or "/" is served as "/index.html". */
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  char *file = g_build_filename(dir, path, NULL);
  gchar *body = NULL;
  gsize size = 0;
  /* A path containing ".." and a file that cannot be read both finish with the same not-found
     error. */
  if (strstr(path, "..") || !g_file_get_contents(file, &body, &size, NULL)) {
    GError *e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  } else {
    /* The stream takes over body and frees it with g_free, so body is not freed here. */
    GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
    g_object_unref(stream);
  }
  g_free(file);
}

static void on_result(GObject *source, GAsyncResult *res, gpointer unused) {
  (void)unused;
  GError *error = NULL;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  /* A failed script still prints exactly one line, prefixed "error: ", so each input line gets one
     output line. */
  if (!value) {
    printf("error: %s\n", error->message);
    g_error_free(error);
  } else {
    char *text = jsc_value_to_string(value);
    printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
  }
  /* Flushed so that a reader on a pipe sees each answer as soon as it is printed. */
  fflush(stdout);
}

static gboolean on_stdin(GIOChannel *in, GIOCondition cond, gpointer unused) {
  (void)cond;
  (void)unused;
  gchar *line = NULL;
  /* End of input or a read error quits the main loop; returning FALSE also removes the watch. */
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  /* The line is passed with length -1, so it is read up to its terminating NUL; the result arrives
     later in on_result. */
  webkit_web_view_evaluate_javascript(view, line, -1, NULL, NULL, NULL, on_result, NULL);
  g_free(line);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: type_view DIR PAGE\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  dir = argv[1];
  /* Website data and cache share one directory, type_view under the user data directory. */
  char *data = g_build_filename(g_get_user_data_dir(), "type_view", NULL);
  WebKitWebsiteDataManager *manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", data, NULL);
  WebKitWebContext *context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, NULL));
  /* The scheme is registered on the context before any view is created with that context. */
  webkit_web_context_register_uri_scheme(context, "marblequill", on_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "marblequill");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "marblequill");

  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 740);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  char *uri = g_strdup_printf("marblequill://localhost/%s", argv[2]);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(win);

  GIOChannel *in = g_io_channel_unix_new(0);
  /* G_IO_HUP is watched too, so closing stdin reaches on_stdin, where the read fails and the
     program quits. */
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_stdin, NULL);
  gtk_main();
  return 0;
}
