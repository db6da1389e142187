#include "desktop.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::shell {
namespace {

namespace fs = std::filesystem;

// Runs the default main context until `done` holds; a test that never gets there times out in
// ctest rather than here.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Each test gets its own directory, so paths built from `dir` never meet leftovers from an earlier
// run.
class StartProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tavrel-start-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

// Four distinct failures: a missing path gives ENOENT, a file without execute bits gives EACCES, a
// directory also gives EACCES, and a path that runs through a regular file gives ENOTDIR.
TEST_F(StartProgram, AnswersTheSystemsTextWhenTheToolCannotStart) {
  const std::string plain = dir + "/not-a-program";
  std::ofstream(plain) << "just text\n";
  ::chmod(plain.c_str(), 0644);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir + "/no-such-tool", "No such file or directory (os error 2)"},
      {plain, "Permission denied (os error 13)"},
      {dir, "Permission denied (os error 13)"},
      {dir + "/not-a-program/below", "Not a directory (os error 20)"},
  };
  for (const auto& [tool, text] : cases) EXPECT_EQ(start_program({tool, "https://corvessa.example"}), text) << tool;
}

TEST_F(StartProgram, StartsTheToolWithItsArgumentsAndDoesNotWait) {
  const std::string marker = dir + "/started";
  // The tool waits for a file that only appears after start_program has returned.
  const std::string go = dir + "/go";
  // Inside the script $0 is "sh", $1 the go file, $2 the text and $3 the marker. The tool loops
  // until go exists, and go is only made below, so a start_program that waited for the child would
  // never return here.
  EXPECT_EQ(start_program({"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; printf '%s' \"$2\" > \"$3\"", "sh",
                           go, "a b\xC3\xA9", marker}),
            std::nullopt);
  std::ofstream(go) << "";
  // The tool writes its one line and ends; the file is whole once it holds all five bytes.
  while (!(fs::exists(marker) && fs::file_size(marker) == 5)) ::usleep(10'000);
  std::ifstream in(marker);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "a b\xC3\xA9");
}

// A private session bus with a stand-in file manager that answers when the test says so.
class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_test_dbus_up points the session bus address at the private bus, so show_in_file_manager's
    // session connection lands there rather than on the desktop's bus.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // A held call is answered before the connection goes, so no invocation is left unreplied; the
    // object and the name are dropped before the connection that holds them.
    if (pending_) g_dbus_method_invocation_return_value(pending_, nullptr);
    if (registration_) g_dbus_connection_unregister_object(service_, registration_);
    if (owner_) g_bus_unown_name(owner_);
    if (service_) g_object_unref(service_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Owns the file manager's name and keeps each ShowItems call waiting in `pending_`.
  void start_file_manager() {
    static const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // A connection of its own, separate from the one the code under test uses, so the request
    // really crosses the bus; MESSAGE_BUS_CONNECTION makes it register with the bus, which owning
    // a name needs.
    service_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FileManager*>(data);
          GVariant* uris = g_variant_get_child_value(parameters, 0);
          gsize count = 0;
          // g_variant_get_strv hands back only the array, and its strings still belong to the
          // variant, so g_free releases the list and not the strings.
          const char** list = g_variant_get_strv(uris, &count);
          for (gsize i = 0; i < count; ++i) self->asked.emplace_back(list[i]);
          g_free(list);
          g_variant_unref(uris);
          // Leaving the invocation unreplied is what lets a test hold the caller waiting for as
          // long as it likes.
          self->pending_ = invocation;
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(service_, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        service_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { static_cast<FileManager*>(data)->owned = true; }, nullptr,
        this, nullptr);
    // Until the name is owned, a call to it would find no owner and fail just as it does in
    // NoFileManagerOnTheBusReportsNotShown.
    iterate_until([&] { return owned; });
  }

  void answer(bool ok) {
    ASSERT_NE(pending_, nullptr);
    GDBusMethodInvocation* call = pending_;
    // pending_ is cleared before the reply, so TearDown cannot answer the same invocation a second
    // time.
    pending_ = nullptr;
    if (ok) {
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "cannot show");
    }
  }

  std::vector<std::string> asked;
  bool owned = false;
  GDBusMethodInvocation* pending_ = nullptr;

 private:
  GTestDBus* bus_ = nullptr;
  GDBusConnection* service_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

TEST_F(FileManager, TheMainLoopRunsOnWhileTheFileManagerTakesItsTime) {
  start_file_manager();
  std::optional<bool> shown;
  show_in_file_manager({"file:///m/Mix%201.wav"}, [&](bool ok) { shown = ok; });
  // The callback must not have run yet: the answer can only come through the main loop, which has
  // not been turned.
  EXPECT_FALSE(shown.has_value());
  // The request reaches the file manager through this same main loop, which it could not if the
  // call waited for the answer.
  iterate_until([&] { return pending_ != nullptr; });
  EXPECT_EQ(asked, std::vector<std::string>{"file:///m/Mix%201.wav"});
  EXPECT_FALSE(shown.has_value());
  answer(true);
  iterate_until([&] { return shown.has_value(); });
  EXPECT_TRUE(*shown);
}

TEST_F(FileManager, ARefusalReportsNotShown) {
  start_file_manager();
  std::optional<bool> shown;
  show_in_file_manager({"file:///m/a.wav"}, [&](bool ok) { shown = ok; });
  iterate_until([&] { return pending_ != nullptr; });
  answer(false);
  iterate_until([&] { return shown.has_value(); });
  EXPECT_FALSE(*shown);
}

// No start_file_manager here: with no owner of the name, the call fails and the callback must
// still run, with false.
TEST_F(FileManager, NoFileManagerOnTheBusReportsNotShown) {
  std::optional<bool> shown;
  show_in_file_manager({"file:///m/a.wav"}, [&](bool ok) { shown = ok; });
  iterate_until([&] { return shown.has_value(); });
  EXPECT_FALSE(*shown);
}

}  // namespace
}  // namespace tavrel::shell
