/* The floor: a bare GTK 3 window of the language window's size.  With the
 * argument "controls", the language window's controls in plain GTK: its
 * prompt, the drop-down with the two languages and the OK button, so that
 * what GTK itself takes to show text and controls is measured too. */
#include <gtk/gtk.h>
#include <string.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Floor");
  gtk_widget_set_size_request(w, 145, 52);
  if (argc > 1 && strcmp(argv[1], "controls") == 0) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(column), gtk_label_new("Please select a language."), FALSE, FALSE,
                       0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* list = gtk_combo_box_text_new();
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), "English");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), "Русский");
    gtk_combo_box_set_active(GTK_COMBO_BOX(list), 0);
    gtk_box_pack_start(GTK_BOX(row), list, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_button_new_with_label("OK"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w), column);
  }
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
