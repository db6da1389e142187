// Benchmark only: the floor under the application's start-up. A bare WebKitGTK window of the
// given size loads one static page from a folder through a custom scheme, and prints the same
// "PROBE shown / load-… / painted <ms since main()>" lines as the probe build.
// Usage: tavrel-startup-floor <folder with index.html> <width> <height>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

gint64 started_us = 0;
std::string folder;

void print(const char* what) {
  std::printf("PROBE %s %.1f\n", what, (g_get_monotonic_time() - started_us) / 1000.0);
  std::fflush(stdout);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = folder + webkit_uri_scheme_request_get_path(request);
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".css")    ? "text/css"
                     : g_str_has_suffix(path.c_str(), ".png")  ? "image/png"
                     : g_str_has_suffix(path.c_str(), ".js")   ? "text/javascript"
                                                               : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

// Two frames after the load: what the probe build waits for once the view has rendered.
constexpr const char* kPainted =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kEvents[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  print(kEvents[event]);
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(
      view, kPainted, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          g_object_unref(value);
        }
        print("painted");
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  started_us = g_get_monotonic_time();
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavrel-startup-floor <folder> <width> <height>\n");
    return 2;
  }
  folder = argv[1];
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "startup floor");
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  print("shown");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://main/index.html");
  gtk_main();
  return 0;
}
