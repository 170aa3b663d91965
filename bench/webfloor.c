/* The web engine's floor: a borderless window at the screen's top left
 * corner holding only a web view of the welcome page's size, which loads
 * the page given at once.  What it takes from exec to the page drawn, and
 * the memory of it and its helpers with the page shown, are what the engine
 * itself costs on this machine; the installer can do no better.  It opens
 * the engine as the installer does (an ephemeral context, the document
 * viewer's cache model). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* page;

/* The page is loaded once the view has drawn, as the installer does (a load
 * started before the view's first draw holds that draw up to half a
 * second). */
static gboolean load(gpointer view) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  return G_SOURCE_REMOVE;
}
static gboolean drawn(GtkWidget* view, cairo_t* cr, gpointer data) {
  (void)cr;
  (void)data;
  g_signal_handlers_disconnect_by_func(view, G_CALLBACK(drawn), NULL);
  g_idle_add(load, view);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(w), "Web floor");
  gtk_window_move(GTK_WINDOW(w), 0, 0);
  gtk_widget_set_size_request(w, 325, 189);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(w), view);
  page = argv[1];
  g_signal_connect_after(view, "draw", G_CALLBACK(drawn), NULL);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
