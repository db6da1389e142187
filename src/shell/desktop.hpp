// The desktop's own programs and services that the shell hands work to: starting a tool, and
// asking the file manager to show files. Neither waits on the main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::shell {

// Starts the program at the absolute path argv[0] with separate arguments, no command
// interpreter, its standard streams inherited, and returns without waiting for it. The error
// text is the system's, "No such file or directory (os error 2)", when it cannot be started.
std::optional<std::string> start_program(const std::vector<std::string>& argv);

// Asks the session's file manager to show these file URIs selected. `done` runs once on the
// main loop: true when a file manager took the request, false when none could (no session bus,
// no file manager, or it refused).
void show_in_file_manager(const std::vector<std::string>& uris, std::function<void(bool shown)> done);

// Whether the session names its message bus. Without one GLib would try to start a bus of its
// own; the desktop's services are then out of reach anyway.
bool session_bus_known();

}  // namespace tavrel::shell
