// The host's half of the quit protocol: closes and exits become one event for the page
// until the page confirms the quit.
#pragma once

#include <optional>

#include "host.hpp"

namespace tavrel {

enum class Verdict { Allow, Prevent };

enum class WindowEvent { CloseRequested, Other };

struct RunEvent {
  enum class Kind { ExitRequested, Other } kind = Kind::Other;
  std::optional<int> code;  // present only when the exit was asked for with a code
};

Verdict handle_window_event(Host& host, WindowEvent event);
Verdict handle_run_event(Host& host, const RunEvent& event);

}  // namespace tavrel
