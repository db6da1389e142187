// Accelerator texts in the menu model's notation ("CmdOrCtrl+Shift+S") turned into GTK's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::shell {

// GTK's accelerator text ("<Control><Shift>s"), or none when the text names no key.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace tavrel::shell
