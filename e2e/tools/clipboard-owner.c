/* Owns the X clipboard with several types at once, as a program that copies rich content does
   (xclip offers one type only). Usage: clipboard-owner TYPE FILE [TYPE FILE]...
   Prints "ready" once it owns the clipboard, then "served TYPE" for each type a program reads, and
   ends when another program takes it. */
#include <gtk/gtk.h>
#include <stdio.h>

typedef struct {
  gchar* type;
  gchar* bytes;
  gsize size;
} Flavour;

static Flavour* flavours;
static int count;

static void get(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer user) {
  (void)clipboard;
  (void)user;
  Flavour* flavour = &flavours[info];
  gtk_selection_data_set(data, gdk_atom_intern(flavour->type, FALSE), 8, (const guchar*)flavour->bytes, (gint)flavour->size);
  printf("served %s\n", flavour->type);
  fflush(stdout);
}

static void clear(GtkClipboard* clipboard, gpointer user) {
  (void)clipboard;
  (void)user;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    fprintf(stderr, "usage: clipboard-owner TYPE FILE [TYPE FILE]...\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  count = (argc - 1) / 2;
  flavours = g_new0(Flavour, count);
  GtkTargetEntry* targets = g_new0(GtkTargetEntry, count);
  for (int i = 0; i < count; ++i) {
    flavours[i].type = argv[1 + 2 * i];
    GError* error = NULL;
    if (!g_file_get_contents(argv[2 + 2 * i], &flavours[i].bytes, &flavours[i].size, &error)) {
      fprintf(stderr, "clipboard-owner: %s\n", error->message);
      return 1;
    }
    targets[i].target = flavours[i].type;
    targets[i].info = (guint)i;
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, (guint)count, get, clear, NULL)) {
    fprintf(stderr, "clipboard-owner: could not take the clipboard\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  gtk_main();
  return 0;
}
