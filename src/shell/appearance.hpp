// The desktop's light or dark preference, as a GNOME application reads it: the settings portal's
// org.freedesktop.appearance color-scheme, else GNOME's own org.gnome.desktop.interface
// color-scheme where its schema is installed.
#pragma once

#include <functional>
#include <memory>
#include <optional>

typedef struct _GVariant GVariant;

namespace tavrel::shell {

enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// The portal's value (a uint32, possibly inside variants), or none when it is no known one.
std::optional<ColorScheme> portal_color_scheme(GVariant* value);
// GSettings' nick for the same ("default", "prefer-dark", "prefer-light").
std::optional<ColorScheme> gnome_color_scheme(const char* nick);

// Reports the preference while it lives: at once when GSettings knows one, again when the
// portal answers, and on every change. Without either source it reports nothing, and GTK's own
// settings stand. `changed` runs on the main loop.
class ColorSchemeWatch {
 public:
  explicit ColorSchemeWatch(std::function<void(ColorScheme)> changed);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavrel::shell
