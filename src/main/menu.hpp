// The native menu bar's model and the routing of chosen items to page events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host.hpp"
#include "shell.hpp"

namespace tavrel {

// Where the application's own items stand. macOS gathers About, Services, the visibility items
// and Quit in a menu named after the application; Linux desktops have no Services or Hide, and
// their users look for Quit at the end of File and About at the end of Help.
enum class MenuLayout { Mac, Linux };
#ifdef __APPLE__
inline constexpr MenuLayout kMenuLayout = MenuLayout::Mac;
#else
inline constexpr MenuLayout kMenuLayout = MenuLayout::Linux;
#endif

// The whole menu bar with Open Recent built from `recent`; or the error that stops the build.
std::variant<MenuBar, std::string> build_menu(const std::vector<std::string>& recent,
                                              MenuLayout layout = kMenuLayout);

// The menu bar at start-up, with no recent entries.
std::variant<MenuBar, std::string> initial_menu();

// Turns a chosen item's id into an event for the page, or opens a Help link.
void handle_menu_event(Host& host, const std::string& id);

}  // namespace tavrel

namespace tavrel {

// An Open Recent entry's label: the path's last part, or the whole path when it has none.
std::string entry_label(const std::string& path);

// One or more ASCII digits, optionally after one "+", within the unsigned 64-bit range.
std::optional<std::uint64_t> read_index(std::string_view rest);

}  // namespace tavrel
