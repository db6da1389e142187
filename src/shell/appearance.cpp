/*
 * Follows the desktop's light or dark preference from two sources. One is GNOME's interface
 * settings, read at once and on each change. The other is the settings portal on the session bus,
 * read once and then followed through its SettingChanged signal. Both feed the shared State, which
 * turns raw values into a ColorScheme and calls `changed`. After the portal gives a known value,
 * GSettings is ignored.
 */
#include "appearance.hpp"

#include <gio/gio.h>

#include <cstring>

#include "desktop.hpp"

namespace tavrel::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";

bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

std::optional<ColorScheme> portal_color_scheme(GVariant* value) {
  if (!value) return std::nullopt;
  // Read answers the value wrapped once more than SettingChanged sends it.
  g_autoptr(GVariant) held = g_variant_ref(value);
  // Any number of variant layers is peeled, so a Read reply's nested variant and a signal's single
  // one both reach the uint32.
  while (g_variant_is_of_type(held, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(held);
    g_variant_unref(held);
    held = inner;
  }
  if (!g_variant_is_of_type(held, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(held)) {
    case 0:
      return ColorScheme::NoPreference;
    case 1:
      return ColorScheme::PreferDark;
    case 2:
      return ColorScheme::PreferLight;
    default:
      return std::nullopt;
  }
}

std::optional<ColorScheme> gnome_color_scheme(const char* nick) {
  if (!nick) return std::nullopt;
  if (std::strcmp(nick, "default") == 0) return ColorScheme::NoPreference;
  if (std::strcmp(nick, "prefer-dark") == 0) return ColorScheme::PreferDark;
  if (std::strcmp(nick, "prefer-light") == 0) return ColorScheme::PreferLight;
  return std::nullopt;
}

struct ColorSchemeWatch::State {
  std::function<void(ColorScheme)> changed;
  GCancellable* cancellable = g_cancellable_new();
  GSettings* settings = nullptr;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // Once the portal has answered, it alone speaks: inside a sandbox GSettings is not the desktop's.
  bool portal_answered = false;

  ~State() {
    // Cancelling comes first, so a pending bus lookup or Read ends with an error that its callback
    // checks before it uses this State.
    g_cancellable_cancel(cancellable);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
    if (settings) {
      // The changed handler points at this State, so it is removed before the settings object is
      // released.
      g_signal_handlers_disconnect_by_data(settings, this);
      g_object_unref(settings);
    }
    g_object_unref(cancellable);
  }

  void from_portal(GVariant* value) {
    if (auto scheme = portal_color_scheme(value)) {
      portal_answered = true;
      changed(*scheme);
    }
  }

  void from_settings() {
    if (portal_answered) return;
    g_autofree char* nick = g_settings_get_string(settings, kKey);
    if (auto scheme = gnome_color_scheme(nick)) changed(*scheme);
  }

  void watch_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    // The schema and key are checked first because GSettings aborts on a schema it cannot find.
    // TRUE also searches the parent sources.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeSchema, TRUE);
    if (!schema) return;
    if (g_settings_schema_has_key(schema, kKey)) {
      settings = g_settings_new_full(schema, nullptr, nullptr);
      g_signal_connect(settings, "changed::color-scheme",
                       G_CALLBACK(+[](GSettings*, const char*, gpointer data) { static_cast<State*>(data)->from_settings(); }),
                       this);
      from_settings();
    }
    g_settings_schema_unref(schema);
  }

  void watch_portal() {
    // Without a named session bus no portal is tried, and GSettings alone decides.
    if (!session_bus_known()) return;
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, &State::on_bus, this);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // A cancelled lookup may mean the State is gone, so `data` is not touched, and a connection
    // obtained anyway is released.
    if (cancelled(error)) {
      if (bus) g_object_unref(bus);
      return;
    }
    if (!bus) return;
    auto* self = static_cast<State*>(data);
    self->bus = bus;
    // The signal is subscribed before the Read, so a change made after the subscription is not
    // missed. The last filter matches the signal's first argument, the namespace.
    self->subscription = g_dbus_connection_signal_subscribe(
        bus, kPortal, kPortalSettings, "SettingChanged", kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          // The parameters are namespace, key and value. Any other shape is ignored, and only the
          // color-scheme key is passed on.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
          const char* key = nullptr;
          g_autoptr(GVariant) value = nullptr;
          g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
          if (std::strcmp(key, kKey) == 0) static_cast<State*>(data)->from_portal(value);
        },
        self, nullptr);
    g_dbus_connection_call(
        bus, kPortal, kPortalPath, kPortalSettings, "Read", g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (!reply) return;  // cancelled, or no portal: GSettings stays in charge
          g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
          static_cast<State*>(data)->from_portal(value);
        },
        self);
  }
};

ColorSchemeWatch::ColorSchemeWatch(std::function<void(ColorScheme)> changed) : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  // GSettings is read first, so a value can be reported at once. The portal's answer arrives
  // later, overrides it, and silences GSettings from then on.
  state_->watch_settings();
  state_->watch_portal();
}

ColorSchemeWatch::~ColorSchemeWatch() = default;

}  // namespace tavrel::shell
