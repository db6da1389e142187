// Page-state probe, linked only into crvs-tavrel-probe (end-to-end tests and benchmarks).
// It prints "PROBE painted <ms>" once the page has rendered its view, and runs scripts read
// from standard input, one a line: "<id> <script as a JSON string>"; the script is the body of
// an async function whose result comes back as "PROBE result <id> <json>" or
// "PROBE error <id> <message>". When the web process ends it prints "PROBE web-process-ended
// <reason>", and the scripts lost with it fail with "the web process ended (<reason>) ...".
// A line "<id> {"emit": <event>, "payload": <json>}" sends that host event to the page as the
// shell would (a drop, a menu choice) and answers null. Once the shell has decided on a
// navigation of the page it prints "PROBE navigation-decided <address>".
#include <gio/gio.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk_shell.hpp"

namespace tavrel::shell {
namespace {

constexpr const char* kPainted = R"JS(
  await new Promise((resolve) => {
    const tick = () => {
      const root = document.getElementById('root');
      if (root && root.childElementCount > 0) requestAnimationFrame(() => requestAnimationFrame(resolve));
      else requestAnimationFrame(tick);
    };
    tick();
  });
  return true;
)JS";

struct Probe {
  GtkShell* shell;
  WebKitWebView* view;
  gint64 started_us;
  bool painted_asked = false;
  // Failed scripts not yet reported: WebKit answers a script lost with its web process the same
  // as one that returned what cannot be carried, and tells of the lost process only afterwards.
  std::vector<std::pair<std::string, std::string>> unsure = {};
};

void report_errors(Probe* probe, const char* lost_because) {
  for (const auto& [id, message] : probe->unsure) {
    if (lost_because) {
      std::printf("PROBE error %s the web process ended (%s) while the script ran\n", id.c_str(), lost_because);
    } else {
      std::printf("PROBE error %s %s\n", id.c_str(), message.c_str());
    }
  }
  probe->unsure.clear();
  std::fflush(stdout);
}

// A script that settles only once the web process has answered something: when it has, the
// failures before it were the scripts' own.
void check_web_process(Probe* probe) {
  webkit_web_view_call_async_javascript_function(
      probe->view, "return 0", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* probe = static_cast<Probe*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        g_clear_error(&error);
        if (value) {
          g_object_unref(value);
          report_errors(probe, nullptr);
        }
      },
      probe);
}

void run_script(Probe* probe, const std::string& id, const std::string& body) {
  struct Tag {
    Probe* probe;
    std::string id;
  };
  webkit_web_view_call_async_javascript_function(
      probe->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Tag> tag(static_cast<Tag*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          tag->probe->unsure.emplace_back(tag->id, error ? error->message : "unknown");
          g_clear_error(&error);
          check_web_process(tag->probe);
          return;
        }
        g_autofree char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
        std::printf("PROBE result %s %s\n", tag->id.c_str(), json ? json : "null");
        std::fflush(stdout);
        g_object_unref(value);
      },
      new Tag{probe, id});
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* text = nullptr;
  gsize length = 0;
  while (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && text) {
    std::string line(text, length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    try {
      const auto id = line.substr(0, space);
      const auto request = Json::parse(line.substr(space + 1));
      if (request.is_object()) {
        const auto failure = probe->shell->emit(request.at("emit").get<std::string>(), request.value("payload", Json()));
        if (failure) std::printf("PROBE error %s %s\n", id.c_str(), failure->c_str());
        else std::printf("PROBE result %s null\n", id.c_str());
        std::fflush(stdout);
      } else {
        run_script(probe, id, request.get<std::string>());
      }
    } catch (const std::exception& error) {
      std::printf("PROBE error %s %s\n", line.substr(0, space).c_str(), error.what());
      std::fflush(stdout);
    }
    // Only what is already buffered; the watch fires again for more.
    if (!(g_io_channel_get_buffer_condition(channel) & G_IO_IN)) break;
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
  std::printf("PROBE load-%s %.1f\n", kEvents[event], (g_get_monotonic_time() - probe->started_us) / 1000.0);
  std::fflush(stdout);
  if (event != WEBKIT_LOAD_FINISHED || probe->painted_asked) return;
  probe->painted_asked = true;
  webkit_web_view_call_async_javascript_function(
      view, kPainted, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* probe = static_cast<Probe*>(data);
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        }
        g_clear_error(&error);
        std::printf("PROBE painted %.1f\n", (g_get_monotonic_time() - probe->started_us) / 1000.0);
        std::fflush(stdout);
      },
      probe);
}


// The scripts that failed before it were lost with the process.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded-memory-limit"
                                                                         : "terminated-by-api";
  std::printf("PROBE web-process-ended %s\n", why);
  report_errors(static_cast<Probe*>(data), why);
}

// The hook runs before the shell's handler; the line goes out from the main loop afterwards.
gboolean on_decide_policy(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::printf("PROBE navigation-decided %s\n", static_cast<char*>(data));
        std::fflush(stdout);
        g_free(data);
        return G_SOURCE_REMOVE;
      },
      g_strdup(uri ? uri : ""));
  return TRUE;
}

}  // namespace

void start_probe(GtkShell& shell, gint64 started_us) {
  auto* probe = new Probe{&shell, shell.web_view(), started_us};
  std::printf("PROBE shown %.1f\n", (g_get_monotonic_time() - started_us) / 1000.0);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(probe->view), TRUE);
  g_signal_connect(probe->view, "load-changed", G_CALLBACK(on_load_changed), probe);
  g_signal_connect(probe->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), probe);
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, on_decide_policy, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, probe);
}

}  // namespace tavrel::shell
