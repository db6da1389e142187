#include "commands.hpp"

namespace tavrel {

bool handle_invoke(Host&, Call, Reply) { return false; }

}  // namespace tavrel
