/*
 * Tests how color-scheme values are read, then tests ColorSchemeWatch on a private session bus
 * with GNOME's settings held in memory. A settings portal can be served from the test's own
 * connection. A test first sets up GNOME's value or the portal, then starts the watch, and then
 * spins the main context until the callback has recorded the scheme it expects. The callback
 * records every scheme in order in `heard`, so each test can also check the full sequence.
 */
#include "appearance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavrel::shell {
namespace {

// Dispatches the default main context, blocking for each event, until `done` holds. It never
// returns if the awaited event never comes.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(ColorSchemeValues, ReadsThePortalsNumbersAndGnomesNicks) {
  struct Case {
    GVariant* value;
    std::optional<ColorScheme> expected;
  };
  // 0, 1 and 2 are the portal's known values. 3, a signed integer, and a string inside a variant
  // are all refused.
  const std::vector<Case> portal = {
      {g_variant_new_uint32(0), ColorScheme::NoPreference},
      {g_variant_new_uint32(1), ColorScheme::PreferDark},
      {g_variant_new_uint32(2), ColorScheme::PreferLight},
      // Read's answer, wrapped twice
      {g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))), ColorScheme::PreferDark},
      {g_variant_new_uint32(3), std::nullopt},
      {g_variant_new_int32(1), std::nullopt},
      {g_variant_new_variant(g_variant_new_string("prefer-dark")), std::nullopt},
  };
  for (const auto& [value, expected] : portal) {
    // The g_variant_new_* values are floating; sinking them lets the unref below free them.
    g_variant_ref_sink(value);
    g_autofree char* text = g_variant_print(value, TRUE);
    EXPECT_EQ(portal_color_scheme(value), expected) << text;
    g_variant_unref(value);
  }
  EXPECT_EQ(portal_color_scheme(nullptr), std::nullopt);

  EXPECT_EQ(gnome_color_scheme("default"), ColorScheme::NoPreference);
  EXPECT_EQ(gnome_color_scheme("prefer-dark"), ColorScheme::PreferDark);
  EXPECT_EQ(gnome_color_scheme("prefer-light"), ColorScheme::PreferLight);
  EXPECT_EQ(gnome_color_scheme("dark"), std::nullopt);
  EXPECT_EQ(gnome_color_scheme(nullptr), std::nullopt);
}

// A private session bus, GNOME's settings in memory, and on request a stand-in settings portal.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any GSettings object exists, so the settings live only in this process's memory.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    g_autoptr(GSettingsSchema) schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    // Skipping here leaves every member null or zero, which TearDown's checks allow for.
    if (!schema || !g_settings_schema_has_key(schema, "color-scheme")) GTEST_SKIP() << "GNOME's interface schema is not installed";
    gnome_ = g_settings_new("org.gnome.desktop.interface");
    // The memory backend is shared by the tests in one process, so each test starts from the
    // default.
    g_settings_reset(gnome_, "color-scheme");
    // g_test_dbus_up points DBUS_SESSION_BUS_ADDRESS at this private bus, so the watch connects to
    // it.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // The watch goes first, so it stops listening before its bus and names are taken down.
    watch.reset();
    if (registration_) g_dbus_connection_unregister_object(service_, registration_);
    if (owner_) g_bus_unown_name(owner_);
    if (service_) g_object_unref(service_);
    if (bus_) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
    if (gnome_) g_object_unref(gnome_);
  }

  void set_gnome(const char* nick) { g_settings_set_string(gnome_, "color-scheme", nick); }

  // Owns the portal's name; Read answers `portal_value` as the portal does, wrapped twice.
  void start_portal() {
    static const char* kXml =
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // A second connection to the same bus plays the portal's side, apart from the watch's
    // connection.
    service_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const char* space = nullptr;
          const char* key = nullptr;
          g_variant_get(parameters, "(&s&s)", &space, &key);
          // Any other namespace or key gets the portal's NotFound error.
          if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
            return;
          }
          // portal_value is read when Read arrives, so a test sets it before starting the watch.
          const guint32 value = static_cast<Desktop*>(data)->portal_value;
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(value))));
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(service_, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    bool owned = false;
    owner_ = g_bus_own_name_on_connection(
        service_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned, nullptr);
    // Waits until the name is owned, so the watch's first Read reaches this object.
    iterate_until([&] { return owned; });
  }

  void portal_changes(guint32 value) {
    // A null destination broadcasts the signal. The value is wrapped once here, unlike Read's
    // answer.
    g_dbus_connection_emit_signal(service_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(value)),
                                  nullptr);
  }

  void start_watch() {
    watch = std::make_unique<ColorSchemeWatch>([this](ColorScheme scheme) { heard.push_back(scheme); });
  }
  void hear(ColorScheme scheme) {
    // Only the last recorded scheme counts, so an earlier match in `heard` does not end the wait.
    iterate_until([&] { return !heard.empty() && heard.back() == scheme; });
  }

  guint32 portal_value = 0;
  std::vector<ColorScheme> heard;
  std::unique_ptr<ColorSchemeWatch> watch;

 private:
  GSettings* gnome_ = nullptr;
  GTestDBus* bus_ = nullptr;
  GDBusConnection* service_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

TEST_F(Desktop, FollowsGnomesSettingWhereNoPortalAnswers) {
  set_gnome("prefer-dark");
  start_watch();
  // Known at once, so the window never shows in the wrong colours first.
  EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::PreferDark});
  set_gnome("prefer-light");
  hear(ColorScheme::PreferLight);
  set_gnome("default");
  hear(ColorScheme::NoPreference);
}

TEST_F(Desktop, ThePortalSpeaksForTheDesktopOnceItAnswers) {
  portal_value = 1;
  start_portal();
  start_watch();
  hear(ColorScheme::PreferDark);
  // The first scheme heard is the reset GNOME default, NoPreference, from before the portal
  // answered.
  EXPECT_EQ(heard.front(), ColorScheme::NoPreference);  // GNOME's setting, until the portal answered

  portal_changes(2);
  hear(ColorScheme::PreferLight);
  // GNOME's setting no longer counts; the portal's next change is what is heard after it.
  set_gnome("prefer-dark");
  // Had GNOME's change been heard, PreferDark would sit between PreferLight and NoPreference in
  // the list below.
  portal_changes(0);
  hear(ColorScheme::NoPreference);
  EXPECT_EQ(heard, (std::vector<ColorScheme>{ColorScheme::NoPreference, ColorScheme::PreferDark, ColorScheme::PreferLight,
                                             ColorScheme::NoPreference}));
}

}  // namespace
}  // namespace tavrel::shell
