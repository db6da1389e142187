#include "answers.hpp"

#include <exception>
#include <memory>

#include "args.hpp"

namespace tavrel {

Reply answer_once(Reply reply) {
  auto pending = std::make_shared<Reply>(std::move(reply));
  return [pending](Answer answer) {
    if (!*pending) return;
    Reply send = std::move(*pending);
    *pending = nullptr;
    send(std::move(answer));
  };
}

void guarded(const std::string& name, const Reply& reply, const std::function<void()>& step) {
  std::string message;
  try {
    step();
    return;
  } catch (const ArgumentError& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = "The command " + name + " failed: " + e.what();
  } catch (...) {
    message = "The command " + name + " failed.";
  }
  try {
    reply(ErrorAnswer{std::move(message)});
  } catch (...) {
    // Out of memory even for the message: the shell answers a call that was dropped.
  }
}

}  // namespace tavrel
