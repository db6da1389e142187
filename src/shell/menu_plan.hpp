// The host's menu model laid out for GTK: platform items resolved, accelerators translated.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell.hpp"

namespace tavrel::shell {

// What a platform item does when chosen.
enum class PlatformAction { Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize };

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

// A platform item without a GTK counterpart (Services, Hide, Hide Others, Show All) is an
// error: the menu model decides what a Linux menu bar holds. So is an accelerator that names
// no key.
std::variant<std::vector<MenuNode>, std::string> plan_menu_bar(const MenuBar& bar);

}  // namespace tavrel::shell
