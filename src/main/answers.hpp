// Answering a call exactly once, whatever a command throws.
#pragma once

#include <functional>
#include <string>

#include "shell.hpp"

namespace tavrel {

// A reply that passes on only the first answer: a fault after the answer went out cannot answer
// the call a second time.
Reply answer_once(Reply reply);

// Runs `step` of the command `name`; an exception it throws becomes the call's error answer
// instead of unwinding into the shell's event loop.
void guarded(const std::string& name, const Reply& reply, const std::function<void()>& step);

}  // namespace tavrel
