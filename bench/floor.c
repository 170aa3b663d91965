/* The floor: a bare GTK 3 window of the language window's size. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Floor");
  gtk_widget_set_size_request(w, 145, 52);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
