/*
 * Turns the host's menu bar into a tree of MenuNode values that GTK can build from. plan_menu_bar
 * checks that each top-level entry is a submenu and hands it to plan_entry. plan_entry copies the
 * id, label and enabled flag, then works by kind: it resolves a predefined item through
 * kPlatformItems, translates an item's accelerator with gtk_accelerator, or recurses into a
 * submenu's children through plan_entries. The first error stops the whole plan and comes back as
 * a message, and the nodes built so far are dropped with the vector.
 */
#include "menu_plan.hpp"

#include "accelerator.hpp"

namespace tavrel::shell {
namespace {

struct Platform {
  PredefinedItem item;
  PlatformAction action;
  const char* label;
  const char* accelerator;
};

constexpr Platform kPlatformItems[] = {
    {PredefinedItem::Undo, PlatformAction::Undo, "Undo", "<Control>z"},
    {PredefinedItem::Redo, PlatformAction::Redo, "Redo", "<Control><Shift>z"},
    {PredefinedItem::Cut, PlatformAction::Cut, "Cut", "<Control>x"},
    {PredefinedItem::Copy, PlatformAction::Copy, "Copy", "<Control>c"},
    {PredefinedItem::Paste, PlatformAction::Paste, "Paste", "<Control>v"},
    {PredefinedItem::SelectAll, PlatformAction::SelectAll, "Select All", "<Control>a"},
    {PredefinedItem::Fullscreen, PlatformAction::Fullscreen, "Full Screen", "F11"},
    {PredefinedItem::Minimize, PlatformAction::Minimize, "Minimize", ""},
    {PredefinedItem::Maximize, PlatformAction::Maximize, "Maximize", ""},
};

std::optional<std::string> plan_entries(const std::vector<MenuEntry>& entries, std::vector<MenuNode>& out);

std::optional<std::string> plan_entry(const MenuEntry& entry, std::vector<MenuNode>& out) {
  MenuNode node;
  node.id = entry.id;
  node.label = entry.label;
  node.enabled = entry.enabled;
  switch (entry.kind) {
    case MenuEntry::Kind::Separator:
      node.kind = MenuNode::Kind::Separator;
      break;
    case MenuEntry::Kind::Predefined: {
      const Platform* platform = nullptr;
      for (const auto& p : kPlatformItems) {
        // The loop does not break, but each PredefinedItem appears once in the table, so at most
        // one entry matches.
        if (p.item == entry.predefined) platform = &p;
      }
      // The menu model leaves out what GTK has not; one that reaches here is a fault in the model.
      if (!platform) return "The menu bar holds a platform item that GTK has no counterpart for.";
      node.action = platform->action;
      // A label from the host wins; an empty one falls back to the table's, e.g. "Undo".
      if (node.label.empty()) node.label = platform->label;
      node.accelerator = platform->accelerator;
      // A platform item is carried by its action, not by the host's id.
      node.id.clear();
      break;
    }
    // Kind::Item is MenuNode's default kind. An entry without an accelerator keeps the empty
    // string, which means no shortcut.
    case MenuEntry::Kind::Item:
      if (entry.accelerator) {
        const auto accel = gtk_accelerator(*entry.accelerator);
        if (!accel) return "The menu item " + entry.id + " has an unknown accelerator: " + *entry.accelerator;
        node.accelerator = *accel;
      }
      break;
    case MenuEntry::Kind::Submenu:
      node.kind = MenuNode::Kind::Submenu;
      // Children are planned into the node before it is pushed, so a failing child keeps its
      // parent out of the tree.
      if (auto error = plan_entries(entry.children, node.children)) return error;
      break;
  }
  // Separators arrive here too, still carrying the copied id and label.
  out.push_back(std::move(node));
  return std::nullopt;
}

std::optional<std::string> plan_entries(const std::vector<MenuEntry>& entries, std::vector<MenuNode>& out) {
  for (const auto& entry : entries) {
    if (auto error = plan_entry(entry, out)) return error;
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::vector<MenuNode>, std::string> plan_menu_bar(const MenuBar& bar) {
  std::vector<MenuNode> menus;
  for (const auto& submenu : bar.submenus) {
    if (submenu.kind != MenuEntry::Kind::Submenu) return "A menu bar holds only submenus: " + submenu.id;
    // Top-level submenus are appended straight into `menus`; *error turns the optional into the
    // variant's string.
    if (auto error = plan_entry(submenu, menus)) return *error;
  }
  return menus;
}

}  // namespace tavrel::shell
