#include "desktop.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>

#include <memory>

#include "text.hpp"

extern char** environ;

namespace tavrel::shell {
namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void call_done(std::function<void(bool)>* done, bool shown) {
  std::unique_ptr<std::function<void(bool)>> owned(done);
  (*owned)(shown);
}

}  // namespace

std::optional<std::string> start_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return system_error_text(ENOENT);
  std::vector<char*> args;
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos) return std::string(kZeroByteInArgument);
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  SpawnSetup setup;
  // The tool gets the standard streams and nothing else of ours, and starts with no signal
  // blocked or caught.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // glibc reports a failed exec as the result, so the errno is the tool's own.
  const int failed = posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (failed != 0) return system_error_text(failed);
  // Not waited for: the main loop reaps it whenever it ends.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return std::nullopt;
}

void show_in_file_manager(const std::vector<std::string>& uris, std::function<void(bool shown)> done) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&list, "s", utf8_lossy(uri).c_str());
  struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };
  struct Request {
    std::unique_ptr<GVariant, VariantUnref> arguments;
    std::function<void(bool)> done;
  };
  auto* request = new Request{
      std::unique_ptr<GVariant, VariantUnref>(g_variant_ref_sink(g_variant_new("(ass)", &list, ""))), std::move(done)};
  if (!session_bus_known()) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Request> request(static_cast<Request*>(data));
          request->done(false);
          return G_SOURCE_REMOVE;
        },
        request);
    return;
  }
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          request->done(false);
          return;
        }
        // No timeout: a file manager that is slow to start still opens its one window, and the
        // folder is opened only when the bus says that none will.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", request->arguments.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
              call_done(static_cast<std::function<void(bool)>*>(data), reply != nullptr);
            },
            new std::function<void(bool)>(std::move(request->done)));
      },
      request);
}

bool session_bus_known() { return g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

}  // namespace tavrel::shell
