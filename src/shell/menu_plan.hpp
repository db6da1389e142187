// The host's menu model laid out for GTK: platform items resolved, accelerators translated.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell.hpp"

namespace tavrel::shell {

// What a platform item does when chosen.
enum class PlatformAction { Hide, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize };

struct MenuNode {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;     // the host's id: sent back when an item without `action` is chosen
  std::string label;
  bool enabled = true;
  std::string accelerator;  // GTK's notation, empty for none
  std::optional<PlatformAction> action;
  std::vector<MenuNode> children;
};

// Items without a Linux counterpart (Services, Hide Others, Show All) are left out, and so
// are the separators that would then stand doubled or at an end. An accelerator that names
// no key is an error.
std::variant<std::vector<MenuNode>, std::string> plan_menu_bar(const MenuBar& bar);

}  // namespace tavrel::shell
