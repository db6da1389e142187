#include "lifecycle.hpp"

namespace tavrel {
namespace {

Verdict prevent_and_announce(Host& host) {
  // A failed emit changes nothing: the close or exit stays cancelled.
  (void)host.shell.emit("crvs://quit-request", nullptr);
  return Verdict::Prevent;
}

}  // namespace

Verdict handle_window_event(Host& host, WindowEvent event) {
  if (event != WindowEvent::CloseRequested || quit_confirmed.load()) return Verdict::Allow;
  return prevent_and_announce(host);
}

Verdict handle_run_event(Host& host, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::ExitRequested || event.code.has_value() || quit_confirmed.load()) {
    return Verdict::Allow;
  }
  return prevent_and_announce(host);
}

}  // namespace tavrel
