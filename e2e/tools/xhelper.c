/* A small X client for the end-to-end tests.
 *   e2e-xhelper close <window id>        asks the window to close (WM_DELETE_WINDOW), as a
 *                                        window manager's close button does
 *   e2e-xhelper drag <x> <y> <path>...   shows a 120x80 drag source at x,y that drags the files;
 *                                        prints "READY" once shown; it can drag them again and
 *                                        again, and ends after a minute */
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int close_window(const char *id_text) {
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window window = (Window)strtoul(id_text, NULL, 0);
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}

static gchar **uris;

static void on_drag_data_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *data, guint info, guint time,
                             gpointer user) {
  (void)w; (void)c; (void)info; (void)time; (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer user) {
  (void)w; (void)e; (void)user;
  printf("READY\n");
  fflush(stdout);
  return FALSE;
}

static gboolean give_up(gpointer user) {
  (void)user;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static int drag(int argc, char **argv) {
  gtk_init(NULL, NULL);
  const int x = atoi(argv[2]);
  const int y = atoi(argv[3]);
  uris = g_new0(gchar *, argc - 3);
  for (int i = 4; i < argc; ++i) uris[i - 4] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "e2e drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList *targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(60, give_up, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if (argc >= 5 && strcmp(argv[1], "drag") == 0) return drag(argc, argv);
  fprintf(stderr, "usage: e2e-xhelper close <window id> | drag <x> <y> <path>...\n");
  return 2;
}
