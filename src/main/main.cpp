// The desktop application's entry point: the host's logic assembled on the GTK shell.
#include <glib.h>

#include <cstdio>
#include <optional>

#include "app_config.hpp"
#include "commands.hpp"
#include "gtk_shell.hpp"
#include "host.hpp"
#include "lifecycle.hpp"
#include "menu.hpp"

#ifdef TAVREL_PROBE
namespace tavrel::shell {
void start_probe(GtkShell& shell, gint64 started_us);
}
#endif

namespace {

int fail_launch(const std::string& error) {
  std::fprintf(stderr, "Failed to launch %s: %s\n", tavrel::config::kProductName, error.c_str());
  return 1;
}

int app_main() {
  // Read only by the probe build, hence maybe_unused.
  [[maybe_unused]] const gint64 started_us = g_get_monotonic_time();
  using namespace tavrel;

  // The shared recent list starts empty; the handlers reach the host once the window exists.
  Recents recents;
  // Host needs the shell, which is created after the hooks, so the hooks capture this optional by
  // reference and dereference it. None of them may run before the emplace below.
  std::optional<Host> host;
  shell::ShellHooks hooks;
  hooks.invoke = [&host](Call call, Reply reply) { return handle_invoke(*host, std::move(call), std::move(reply)); };
  hooks.menu = [&host](const std::string& id) { handle_menu_event(*host, id); };
  // The shell keeps the window open when the lifecycle logic answers Prevent.
  hooks.keep_open_on_close = [&host] {
    return handle_window_event(*host, WindowEvent::CloseRequested) == Verdict::Prevent;
  };
  // The exit code, if the exit request carried one, reaches the lifecycle logic unchanged.
  hooks.keep_running_on_exit = [&host](std::optional<int> code) {
    return handle_run_event(*host, RunEvent{RunEvent::Kind::ExitRequested, code}) == Verdict::Prevent;
  };

  shell::WindowOptions window;
  window.identifier = config::kIdentifier;
  window.name = config::kProductName;
  window.title = config::kWindowTitle;
  window.width = config::kWindowWidth;
  window.height = config::kWindowHeight;
  window.min_width = config::kWindowMinWidth;
  window.min_height = config::kWindowMinHeight;
  window.background = config::kWindowBackground;
  window.page = config::kWindowPage;

  auto made = shell::GtkShell::create(window, std::move(hooks));
  if (auto* error = std::get_if<std::string>(&made)) return fail_launch(*error);
  // When create reports HandedOver, the process ends with status 0 and shows no window of its own.
  if (std::holds_alternative<shell::HandedOver>(made)) return 0;
  auto& app = *std::get<std::unique_ptr<shell::GtkShell>>(made);
  // Emplaced before the menu is installed and the loop runs, so every hook has a host to
  // dereference.
  host.emplace(Host{app, recents});

  auto menu = initial_menu();
  if (auto* error = std::get_if<std::string>(&menu)) return fail_launch(*error);
  // A menu that fails to build or install ends the launch with status 1, before the window is
  // shown.
  if (auto error = app.install_menu_bar(std::get<MenuBar>(menu))) return fail_launch(*error);

  app.show();
#ifdef TAVREL_PROBE
  shell::start_probe(app, started_us);
#endif
  // The loop's result becomes the process's exit status.
  return app.run();
}

}  // namespace

// The command line is not read: the application takes no options of its own.
int main() { return app_main(); }
