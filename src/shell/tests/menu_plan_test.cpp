/*
 * Tests plan_menu_bar, which turns a MenuBar of MenuEntry values into either a tree of MenuNode
 * the GTK menu is built from, or an error text. The helpers build entries of each kind, and shape
 * prints a plan compactly so one string can check a whole menu: labels separated by spaces,
 * separators as "|", submenus as label[children]. Bars come either from those helpers or from
 * build_menu in its Linux or Mac layout.
 */
#include "menu_plan.hpp"

#include <gtest/gtest.h>

#include "menu.hpp"

namespace tavrel::shell {
namespace {

MenuEntry item(std::string id, std::string label, std::optional<std::string> accel = std::nullopt) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accel);
  return e;
}
MenuEntry separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}
// The label defaults to empty, so a predefined item's label must come from the planner;
// PlatformItemsGetTheirOwnLabelsAndKeys checks that it does.
MenuEntry predefined(PredefinedItem which, std::string label = {}) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Predefined;
  e.predefined = which;
  e.label = std::move(label);
  return e;
}
MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Submenu;
  e.label = std::move(label);
  e.children = std::move(children);
  return e;
}

// Recurses into submenus, so nesting of any depth prints as nested brackets.
std::string shape(const std::vector<MenuNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += " ";
    if (n.kind == MenuNode::Kind::Separator) {
      out += "|";
    } else if (n.kind == MenuNode::Kind::Submenu) {
      out += n.label + "[" + shape(n.children) + "]";
    } else {
      out += n.label;
    }
  }
  return out;
}

TEST(MenuPlan, TheLinuxBarPlansWholeWithQuitInFileAndAboutInHelp) {
  // If planning fails, the message on the assertion is the planner's own error text.
  const auto plan = plan_menu_bar(std::get<MenuBar>(build_menu({}, MenuLayout::Linux)));
  ASSERT_TRUE(std::holds_alternative<std::vector<MenuNode>>(plan)) << std::get<std::string>(plan);
  const auto& nodes = std::get<std::vector<MenuNode>>(plan);
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(shape({nodes[0]}),
            "File[New Mix Open Mix\u2026 Open Recent[No recent mixes] | Add Music\u2026 | Save Mix Save Mix As\u2026 | "
            "Export Mix (WAV)\u2026 | Close Window | Quit CRVS Tavrel]");
  EXPECT_EQ(shape({nodes[4]}), "Help[CRVS Tavrel Help | Corvessa website Contact support\u2026 | About CRVS Tavrel]");
  // Quit stays an item of the app's own, with an id and a GTK accelerator and no platform action,
  // and it is the last entry of File; About is the last entry of Help.
  const auto& quit = nodes[0].children.back();
  EXPECT_EQ(quit.id, "crvs-quit");
  EXPECT_EQ(quit.accelerator, "<Control>q");
  EXPECT_FALSE(quit.action.has_value());
  EXPECT_EQ(nodes[4].children.back().id, "crvs-about");
}

// Minimize alone would be accepted, so each refusal comes from the one unsupported item added
// beside it. The whole Mac layout is refused as well.
TEST(MenuPlan, RefusesPlatformItemsGtkHasNot) {
  for (const auto which : {PredefinedItem::Services, PredefinedItem::Hide, PredefinedItem::HideOthers,
                           PredefinedItem::ShowAll}) {
    MenuBar bar;
    bar.submenus.push_back(submenu("Window", {predefined(PredefinedItem::Minimize), predefined(which)}));
    EXPECT_TRUE(std::holds_alternative<std::string>(plan_menu_bar(bar))) << static_cast<int>(which);
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(plan_menu_bar(std::get<MenuBar>(build_menu({}, MenuLayout::Mac)))));
}

TEST(MenuPlan, PlatformItemsGetTheirOwnLabelsAndKeys) {
  MenuBar bar;
  bar.submenus.push_back(submenu("Edit", {predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo),
                                          separator(), predefined(PredefinedItem::Copy)}));
  // Undo and Redo take labels and keys of their own; Copy becomes a platform action and has no id,
  // so nothing in the app answers it by id.
  const auto nodes = std::get<std::vector<MenuNode>>(plan_menu_bar(bar));
  EXPECT_EQ(shape(nodes), "Edit[Undo Redo | Copy]");
  EXPECT_EQ(nodes[0].children[1].accelerator, "<Control><Shift>z");
  EXPECT_EQ(nodes[0].children[3].action, PlatformAction::Copy);
  EXPECT_TRUE(nodes[0].children[3].id.empty());
}

TEST(MenuPlan, KeepsNestedSubmenusAndDisabledItems) {
  auto none = item("crvs-recent-none", "No recent mixes");
  none.enabled = false;
  MenuBar bar;
  // Accelerators are given in the "CmdOrCtrl+N" form the planner must translate; a submenu inside
  // a submenu must survive with its disabled child still disabled.
  bar.submenus.push_back(submenu("File", {item("crvs-new", "New Mix", "CmdOrCtrl+N"), submenu("Open Recent", {none})}));
  const auto nodes = std::get<std::vector<MenuNode>>(plan_menu_bar(bar));
  EXPECT_EQ(shape(nodes), "File[New Mix Open Recent[No recent mixes]]");
  EXPECT_FALSE(nodes[0].children[1].children[0].enabled);
}

TEST(MenuPlan, RefusesAnUnknownAcceleratorAndABareItemAtTheTop) {
  MenuBar bad_key;
  bad_key.submenus.push_back(submenu("File", {item("crvs-new", "New Mix", "CmdOrCtrl+Nope")}));
  const auto error = plan_menu_bar(bad_key);
  ASSERT_TRUE(std::holds_alternative<std::string>(error));
  // The error text must name the id of the item whose accelerator failed, so a bad key can be
  // traced to its entry.
  EXPECT_NE(std::get<std::string>(error).find("crvs-new"), std::string::npos);

  MenuBar bare;
  // An item placed straight in the bar, not inside a submenu, is refused.
  bare.submenus.push_back(item("crvs-new", "New Mix"));
  EXPECT_TRUE(std::holds_alternative<std::string>(plan_menu_bar(bare)));
}

}  // namespace
}  // namespace tavrel::shell
