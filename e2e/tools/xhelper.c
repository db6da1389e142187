/* A small X client for the end-to-end tests.
 *   e2e-xhelper close <window id>        asks the window to close (WM_DELETE_WINDOW), as a
 *                                        window manager's close button does
 *   e2e-xhelper drag <x> <y> <path>...   shows a 120x80 drag source at x,y that drags the files;
 *                                        prints "READY" once shown; it can drag them again and
 *                                        again, and ends after a minute. Each drag prints
 *                                        "DRAG-BEGIN", then "DRAG-FAILED <reason>" unless dropped,
 *                                        "DRAG-END" once the source let go of the pointer, and
 *                                        "DRAG-FREE" once GTK is done with it (a cancelled drag's
 *                                        icon has slid back): a drag started before that never
 *                                        begins
 *   e2e-xhelper grabs                    prints "pointer free|grabbed keyboard free|grabbed":
 *                                        whether some client holds the pointer or keyboard
 *   e2e-xhelper watch                    reads input-and-watch commands from stdin, one a line,
 *                                        and answers each with one line (see run_watch) */
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <time.h>
#include <unistd.h>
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

static void say(const char *line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void on_context_gone(gpointer data, GObject *context) {
  (void)data; (void)context;
  say("DRAG-FREE");
}

static void on_drag_begin(GtkWidget *w, GdkDragContext *c, gpointer user) {
  (void)w; (void)user;
  say("DRAG-BEGIN");
  g_object_weak_ref(G_OBJECT(c), on_context_gone, NULL);
}

static gboolean on_drag_failed(GtkWidget *w, GdkDragContext *c, GtkDragResult result, gpointer user) {
  (void)w; (void)c; (void)user;
  static const char *reasons[] = {"success", "no-target", "user-cancelled", "timeout-expired", "grab-broken", "error"};
  printf("DRAG-FAILED %s\n", result <= GTK_DRAG_RESULT_ERROR ? reasons[result] : "unknown");
  fflush(stdout);
  return FALSE;
}

static void on_drag_end(GtkWidget *w, GdkDragContext *c, gpointer user) {
  (void)w; (void)c; (void)user;
  say("DRAG-END");
}

/* Another client's active grab makes ours fail with AlreadyGrabbed. */
static int report_grabs(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  int pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(d, CurrentTime);
  int keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  printf("pointer %s keyboard %s\n", pointer == GrabSuccess ? "free" : "grabbed", keyboard == GrabSuccess ? "free" : "grabbed");
  XCloseDisplay(d);
  return 0;
}

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer user) {
  (void)w; (void)e; (void)user;
  say("READY");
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
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(60, give_up, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}


/* The latency watcher. Every command that sends input first grabs the region RX RY RW RH of the
 * screen, then sends the input through XTest and polls the region until its pixels differ from
 * the grab, answering "changed <ms>" (from the input to the first changed grab) or "timeout".
 *   move X Y                                   moves the pointer; answers "ok"
 *   click X Y RX RY RW RH TIMEOUT_MS           button 1 pressed and released at X,Y
 *   key KEYS RX RY RW RH TIMEOUT_MS            KEYS in the form ctrl+equal, Escape
 *   drag X1 Y1 X2 Y2 RX RY RW RH TIMEOUT_MS    pressed at X1,Y1, moved to X2,Y2, released;
 *                                              timed from the move
 *   steady RX RY RW RH QUIET_MS TIMEOUT_MS     waits until the region stays unchanged for QUIET_MS;
 *                                              answers "ok" or "timeout"
 *   frames RX RY RW RH DURATION_MS             counts the changes of the region over DURATION_MS;
 *                                              answers "frames <count>"
 *   repaint-begin                              starts counting what the X server reports damaged
 *                                              on the screen; answers "ok"
 *   repaint-end                                answers "repaint <pixels> <union> <rects>": the
 *                                              damaged rectangles' areas summed (what was painted),
 *                                              the area of their union, and how many there were */
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

typedef struct {
  int x, y, w, h;
} Box;

static XImage *grab(Display *d, Box r) {
  /* Held inside the screen, where a grab is allowed. */
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  if (r.x < 0) r.w += r.x, r.x = 0;
  if (r.y < 0) r.h += r.y, r.y = 0;
  if (r.x > sw - 1) r.x = sw - 1;
  if (r.y > sh - 1) r.y = sh - 1;
  if (r.w > sw - r.x) r.w = sw - r.x;
  if (r.h > sh - r.y) r.h = sh - r.y;
  if (r.w < 1) r.w = 1;
  if (r.h < 1) r.h = 1;
  return XGetImage(d, DefaultRootWindow(d), r.x, r.y, (unsigned)r.w, (unsigned)r.h, AllPlanes, ZPixmap);
}

static int same(XImage *a, XImage *b) {
  return a->bytes_per_line == b->bytes_per_line &&
         memcmp(a->data, b->data, (size_t)a->bytes_per_line * (size_t)a->height) == 0;
}

/* Polls until the region differs from `before` (which it frees); answers the milliseconds from `start`. */
static double until_changed(Display *d, Box r, XImage *before, double start, double timeout_ms) {
  double answer = -1;
  while (now_ms() - start < timeout_ms) {
    XImage *next = grab(d, r);
    int changed = !same(before, next);
    XDestroyImage(next);
    if (changed) {
      answer = now_ms() - start;
      break;
    }
    usleep(500);
  }
  XDestroyImage(before);
  return answer;
}

static void answer_change(double ms) {
  if (ms < 0) printf("timeout\n");
  else printf("changed %.1f\n", ms);
  fflush(stdout);
}

static void press_keys(Display *d, char *keys, Bool down) {
  KeyCode codes[8];
  int n = 0;
  for (char *part = strtok(keys, "+"); part && n < 8; part = strtok(NULL, "+")) {
    const char *name = strcmp(part, "ctrl") == 0 ? "Control_L" : strcmp(part, "shift") == 0 ? "Shift_L" : part;
    codes[n++] = XKeysymToKeycode(d, XStringToKeysym(name));
  }
  if (down) {
    for (int i = 0; i < n; i++) XTestFakeKeyEvent(d, codes[i], True, CurrentTime);
  } else {
    for (int i = n - 1; i >= 0; i--) XTestFakeKeyEvent(d, codes[i], False, CurrentTime);
  }
}

/* What the screen's damage reports have added up to since repaint-begin; `seen` marks each
 * damaged pixel of the screen once, for the union's area. */
typedef struct {
  int event_base;
  Damage damage;
  double pixels;
  long rects;
  unsigned char *seen;
  int w, h;
} Repaints;

/* Takes in every damage report the X server has sent so far. */
static void drain_repaints(Display *d, Repaints *p) {
  XSync(d, False);
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != p->event_base + XDamageNotify || !p->seen) continue;
    XDamageNotifyEvent *n = (XDamageNotifyEvent *)&e;
    int x0 = n->area.x + n->geometry.x, y0 = n->area.y + n->geometry.y;
    int x1 = x0 + n->area.width, y1 = y0 + n->area.height;
    p->pixels += (double)n->area.width * n->area.height;
    p->rects++;
    if (getenv("XHELPER_RECTS")) fprintf(stderr, "damage %d %d %d %d\n", x0, y0, n->area.width, n->area.height);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > p->w) x1 = p->w;
    if (y1 > p->h) y1 = p->h;
    for (int y = y0; y < y1; y++)
      if (x1 > x0) memset(p->seen + (size_t)y * p->w + x0, 1, (size_t)(x1 - x0));
  }
}

static double seen_area(const Repaints *p) {
  double area = 0;
  for (size_t i = 0; i < (size_t)p->w * p->h; i++) area += p->seen[i];
  return area;
}

static int run_watch(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Repaints repaints = {0};
  int damage_error;
  Bool has_damage = XDamageQueryExtension(d, &repaints.event_base, &damage_error);
  char line[512], keys[128];
  int x, y, x2, y2;
  Box r;
  double timeout, quiet;
  while (fgets(line, sizeof line, stdin)) {
    if (sscanf(line, "move %d %d", &x, &y) == 2) {
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XSync(d, False);
      printf("ok\n");
      fflush(stdout);
    } else if (sscanf(line, "click %d %d %d %d %d %d %lf", &x, &y, &r.x, &r.y, &r.w, &r.h, &timeout) == 7) {
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XSync(d, False);
      XImage *before = grab(d, r);
      double start = now_ms();
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      answer_change(until_changed(d, r, before, start, timeout));
    } else if (sscanf(line, "key %127s %d %d %d %d %lf", keys, &r.x, &r.y, &r.w, &r.h, &timeout) == 6) {
      char up[128];
      memcpy(up, keys, sizeof up);
      XImage *before = grab(d, r);
      double start = now_ms();
      press_keys(d, keys, True);
      press_keys(d, up, False);
      XSync(d, False);
      answer_change(until_changed(d, r, before, start, timeout));
    } else if (sscanf(line, "drag %d %d %d %d %d %d %d %d %lf", &x, &y, &x2, &y2, &r.x, &r.y, &r.w, &r.h, &timeout) == 9) {
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XSync(d, False);
      usleep(50000); /* the press lands before the move, as a hand's would */
      XImage *before = grab(d, r);
      double start = now_ms();
      XTestFakeMotionEvent(d, -1, x2, y2, CurrentTime);
      XSync(d, False);
      double ms = until_changed(d, r, before, start, timeout);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      answer_change(ms);
    } else if (sscanf(line, "steady %d %d %d %d %lf %lf", &r.x, &r.y, &r.w, &r.h, &quiet, &timeout) == 6) {
      double start = now_ms(), since = now_ms();
      XImage *last = grab(d, r);
      while (now_ms() - since < quiet && now_ms() - start < timeout) {
        usleep(2000);
        XImage *next = grab(d, r);
        if (!same(last, next)) since = now_ms();
        XDestroyImage(last);
        last = next;
      }
      XDestroyImage(last);
      printf(now_ms() - since >= quiet ? "ok\n" : "timeout\n");
      fflush(stdout);
    } else if (sscanf(line, "frames %d %d %d %d %lf", &r.x, &r.y, &r.w, &r.h, &timeout) == 5) {
      double start = now_ms();
      int count = 0;
      XImage *last = grab(d, r);
      while (now_ms() - start < timeout) {
        usleep(1000);
        XImage *next = grab(d, r);
        if (!same(last, next)) count++;
        XDestroyImage(last);
        last = next;
      }
      XDestroyImage(last);
      printf("frames %d\n", count);
      fflush(stdout);
    } else if (strncmp(line, "repaint-begin", 13) == 0 && has_damage) {
      if (!repaints.damage) repaints.damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
      drain_repaints(d, &repaints);
      repaints.w = DisplayWidth(d, DefaultScreen(d));
      repaints.h = DisplayHeight(d, DefaultScreen(d));
      free(repaints.seen);
      repaints.seen = calloc((size_t)repaints.w * repaints.h, 1);
      repaints.pixels = 0;
      repaints.rects = 0;
      printf("ok\n");
      fflush(stdout);
    } else if (strncmp(line, "repaint-end", 11) == 0 && repaints.seen) {
      drain_repaints(d, &repaints);
      printf("repaint %.0f %.0f %ld\n", repaints.pixels, seen_area(&repaints), repaints.rects);
      fflush(stdout);
      free(repaints.seen);
      repaints.seen = NULL;
    } else {
      printf("error unknown command\n");
      fflush(stdout);
    }
  }
  XCloseDisplay(d);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if (argc >= 5 && strcmp(argv[1], "drag") == 0) return drag(argc, argv);
  if (argc == 2 && strcmp(argv[1], "watch") == 0) return run_watch();
  if (argc == 2 && strcmp(argv[1], "grabs") == 0) return report_grabs();
  fprintf(stderr, "usage: e2e-xhelper close <window id> | drag <x> <y> <path>... | watch | grabs\n");
  return 2;
}
