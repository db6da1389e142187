// The command table that the page calls through the bridge.
#pragma once

#include "host.hpp"
#include "shell.hpp"

namespace tavrel {

// False: `call.name` is not a command of the table and nothing was answered.
// True: `reply` is called exactly once, now or later (file panels, write_file).
bool handle_invoke(Host& host, Call call, Reply reply);

}  // namespace tavrel
