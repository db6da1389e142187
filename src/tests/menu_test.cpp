/*
 * Tests the menu bar built from the recent-file list and the routing of menu item ids to events.
 * build_menu returns a variant that holds a MenuBar on success. The helpers flatten entries into
 * "id|label|accelerator" strings, so a whole submenu can be compared with one vector. The layout
 * cases compare the Mac and Linux bars, and the other cases use the default layout of the platform
 * running the tests. The routing cases fill the recent list in the HostTest fixture, call
 * handle_menu_event with an id and check the one emitted event. A recent index is parsed by
 * read_index and looked up in the list as it is at the moment of the click, not in the list the
 * bar was built from.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"

namespace tavrel {
namespace {

using namespace tavrel::testing;

MenuBar bar_for(const std::vector<std::string>& recent) {
  auto built = build_menu(recent);
  // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value;
  // after a wrong variant is reported, std::get throws bad_variant_access.
  EXPECT_TRUE(std::holds_alternative<MenuBar>(built));
  return std::get<MenuBar>(built);
}

const MenuEntry& submenu(const MenuBar& bar, const std::string& label) {
  for (const auto& s : bar.submenus) {
    if (s.label == label) return s;
  }
  ADD_FAILURE() << "no submenu " << label;
  // An empty entry is returned when the label is absent, so the caller can carry on once the
  // failure is recorded.
  static const MenuEntry none;
  return none;
}

// Depth-first search through the children, returning the first entry with the id in menu order.
const MenuEntry* find(const std::vector<MenuEntry>& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
    if (const MenuEntry* inner = find(e.children, id)) return inner;
  }
  return nullptr;
}

// "id|label|accelerator" per item, "-" per separator, "#n" per predefined item.
std::vector<std::string> shape(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator: out.push_back("-"); break;
      case MenuEntry::Kind::Predefined: out.push_back("#" + std::to_string(static_cast<int>(e.predefined))); break;
      // Every other kind, such as an item or a submenu; an entry without an accelerator ends in a
      // bare bar, as in "crvs-recent-menu|Open Recent|".
      default: out.push_back(e.id + "|" + e.label + "|" + e.accelerator.value_or(""));
    }
  }
  return out;
}

// Gives the same "#n" string that shape writes for the predefined item p.
std::string pre(PredefinedItem p) { return "#" + std::to_string(static_cast<int>(p)); }

// Checks every level recursively, naming the parent's label in any failure.
void expect_tidy_separators(const std::vector<MenuEntry>& entries, const std::string& where) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool separator = entries[i].kind == MenuEntry::Kind::Separator;
    if (separator) {
      // A separator needs an entry on each side of it.
      EXPECT_TRUE(i > 0 && i + 1 < entries.size()) << "separator at an end of " << where;
      EXPECT_FALSE(i > 0 && entries[i - 1].kind == MenuEntry::Kind::Separator) << "doubled separator in " << where;
    }
    expect_tidy_separators(entries[i].children, entries[i].label);
  }
}

// The trailing character in labels such as "Open Mix…" is the single ellipsis character U+2026,
// not three dots.
const std::vector<std::string> kFileItems{"crvs-new|New Mix|CmdOrCtrl+N", "crvs-open|Open Mix\u2026|CmdOrCtrl+O",
                                          "crvs-recent-menu|Open Recent|", "-",
                                          "crvs-add|Add Music\u2026|CmdOrCtrl+Shift+A", "-",
                                          "crvs-save|Save Mix|CmdOrCtrl+S",
                                          "crvs-saveas|Save Mix As\u2026|CmdOrCtrl+Shift+S", "-",
                                          "crvs-export|Export Mix (WAV)\u2026|CmdOrCtrl+E", "-",
                                          "crvs-close|Close Window|CmdOrCtrl+W"};
const std::vector<std::string> kHelpItems{"crvs-help|CRVS Tavrel Help|", "-", "crvs-site|Corvessa website|",
                                          "crvs-support|Contact support\u2026|"};
const std::string kAbout = "crvs-about|About CRVS Tavrel|";
const std::string kQuit = "crvs-quit|Quit CRVS Tavrel|CmdOrCtrl+Q";

// Takes the list by value and returns a copy with the extra strings appended.
std::vector<std::string> plus(std::vector<std::string> items, std::initializer_list<std::string> more) {
  items.insert(items.end(), more);
  return items;
}

struct LayoutCase {
  MenuLayout layout;
  std::vector<std::string> titles;
  std::vector<std::string> file;
  std::vector<std::string> help;
};

// Only the layout is printed, so test names read "mac" or "linux".
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << (c.layout == MenuLayout::Mac ? "mac" : "linux"); }

class MenuLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MenuLayouts, SubmenusFileAndHelp) {
  auto built = build_menu({}, GetParam().layout);
  ASSERT_TRUE(std::holds_alternative<MenuBar>(built));
  const MenuBar& bar = std::get<MenuBar>(built);
  std::vector<std::string> titles;
  for (const auto& s : bar.submenus) {
    // Every top-level entry is an enabled submenu.
    EXPECT_EQ(s.kind, MenuEntry::Kind::Submenu);
    EXPECT_TRUE(s.enabled);
    titles.push_back(s.label);
  }
  EXPECT_EQ(titles, GetParam().titles);
  EXPECT_EQ(shape(submenu(bar, "File").children), GetParam().file);
  EXPECT_EQ(shape(submenu(bar, "Help").children), GetParam().help);
}

TEST_P(MenuLayouts, NoSeparatorStandsAtAnEndOrBesideAnother) {
  // Checked with an empty list and with two paths, because the recent submenu adds its own
  // separator before Clear Menu when it has paths.
  for (const auto& recent : {std::vector<std::string>{}, std::vector<std::string>{"/a.tavrel", "/b.tavrel"}}) {
    auto built = build_menu(recent, GetParam().layout);
    expect_tidy_separators(std::get<MenuBar>(built).submenus, "the menu bar");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MenuLayouts,
    ::testing::Values(LayoutCase{MenuLayout::Mac,
                                 {"CRVS Tavrel", "File", "Edit", "View", "Window", "Help"},
                                 kFileItems,
                                 kHelpItems},
                      // About and Quit move to where Linux users look, with the same ids, labels and keys.
                      LayoutCase{MenuLayout::Linux,
                                 {"File", "Edit", "View", "Window", "Help"},
                                 plus(kFileItems, {"-", kQuit}),
                                 plus(kHelpItems, {"-", kAbout})}));

TEST(BuildMenu, MacApplicationMenuHoldsAboutTheSystemItemsAndQuit) {
  using P = PredefinedItem;
  const MenuBar bar = std::get<MenuBar>(build_menu({}, MenuLayout::Mac));
  const MenuEntry& app = submenu(bar, "CRVS Tavrel");
  // In order: About, Services, the three hide items and Quit, with separators between the groups,
  // so index 4 is the Hide item.
  EXPECT_EQ(shape(app.children), (std::vector<std::string>{kAbout, "-", pre(P::Services), "-", pre(P::Hide),
                                                           pre(P::HideOthers), pre(P::ShowAll), "-", kQuit}));
  // The Hide item's label names the application.
  EXPECT_EQ(app.children[4].label, "Hide CRVS Tavrel");
}

TEST(BuildMenu, ThisPlatformsBarHoldsNoMacOnlyItem) {
  // bar_for uses the default layout of the platform the tests run on.
  for (const auto& s : bar_for({}).submenus) {
    for (const auto& e : s.children) {
      EXPECT_FALSE(e.kind == MenuEntry::Kind::Predefined &&
                   (e.predefined == PredefinedItem::Services || e.predefined == PredefinedItem::Hide ||
                    e.predefined == PredefinedItem::HideOthers || e.predefined == PredefinedItem::ShowAll))
          << "in " << s.label;
    }
  }
}

TEST(BuildMenu, EditViewAndWindowMenus) {
  const MenuBar bar = bar_for({});
  using P = PredefinedItem;
  EXPECT_EQ(shape(submenu(bar, "Edit").children),
            (std::vector<std::string>{pre(P::Undo), pre(P::Redo), "-", pre(P::Cut), pre(P::Copy), pre(P::Paste),
                                      pre(P::SelectAll)}));
  EXPECT_EQ(shape(submenu(bar, "View").children),
            (std::vector<std::string>{"crvs-theme-menu|Theme|", "-", "crvs-zoom-in|Zoom In|CmdOrCtrl+=",
                                      "crvs-zoom-out|Zoom Out|CmdOrCtrl+-",
                                      "crvs-zoom-reset|Actual Size (100%)|CmdOrCtrl+0", "-", pre(P::Fullscreen)}));
  // The Window menu holds only Minimize and Maximize.
  EXPECT_EQ(shape(submenu(bar, "Window").children), (std::vector<std::string>{pre(P::Minimize), pre(P::Maximize)}));
}

TEST(BuildMenu, ThemeMenuListsTheSixThemes) {
  const MenuBar bar = bar_for({});
  const MenuEntry* theme = find(bar.submenus, "crvs-theme-menu");
  ASSERT_NE(theme, nullptr);
  // Theme ids run from 0 to 5 in the order of the list.
  EXPECT_EQ(shape(theme->children),
            (std::vector<std::string>{"crvs-theme-0|Gunmetal Blue|", "crvs-theme-1|Anodized Red|",
                                      "crvs-theme-2|Rose Gold|", "crvs-theme-3|Lavender Violet|",
                                      "crvs-theme-4|Black Chrome|", "crvs-theme-5|Graphite Gray|"}));
}

TEST(BuildMenu, EmptyRecentListShowsOneDisabledItem) {
  const MenuBar bar = bar_for({});
  const MenuEntry* recent = find(bar.submenus, "crvs-recent-menu");
  ASSERT_NE(recent, nullptr);
  ASSERT_EQ(recent->children.size(), 1u);
  EXPECT_EQ(recent->children[0].id, "crvs-recent-none");
  EXPECT_EQ(recent->children[0].label, "No recent mixes");
  EXPECT_FALSE(recent->children[0].enabled);
  // Index 0 means initial_menu holds a MenuBar; its File menu matches the one built from an empty
  // list.
  EXPECT_EQ(initial_menu().index(), 0u);
  EXPECT_EQ(shape(submenu(std::get<MenuBar>(initial_menu()), "File").children),
            shape(submenu(bar_for({}), "File").children));
}

TEST(BuildMenu, RecentEntriesThenSeparatorAndClearMenu) {
  const MenuBar bar = bar_for({"/Volumes/Sets/Live.tavrel", "/Other/Live.tavrel"});
  const MenuEntry* recent = find(bar.submenus, "crvs-recent-menu");
  ASSERT_NE(recent, nullptr);
  // Two paths with the same last component get the same label; only their index-based ids tell
  // them apart.
  EXPECT_EQ(shape(recent->children), (std::vector<std::string>{"crvs-recent-0|Live.tavrel|", "crvs-recent-1|Live.tavrel|",
                                                               "-", "crvs-recent-clear|Clear Menu|"}));
  for (const auto& e : recent->children) EXPECT_TRUE(e.enabled);
}

TEST(BuildMenu, ListsEveryPathItIsGiven) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("/sets/" + std::to_string(i) + ".tavrel");
  const MenuBar bar = bar_for(twelve);
  const MenuEntry* recent = find(bar.submenus, "crvs-recent-menu");
  ASSERT_NE(recent, nullptr);
  // Twelve entries, then the separator and Clear Menu, give 14: the list is not cut short.
  EXPECT_EQ(recent->children.size(), 14u);
  EXPECT_EQ(recent->children[11].id, "crvs-recent-11");
}

struct LabelCase {
  const char* path;
  const char* label;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class EntryLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(EntryLabel, IsTheLastPartOrTheWholePath) { EXPECT_EQ(entry_label(GetParam().path), GetParam().label); }

// The label is the last component once trailing slashes and a final "." are dropped; "/", "..",
// "/." and the empty string come back whole, and a bare name is its own label.
INSTANTIATE_TEST_SUITE_P(Cases, EntryLabel,
                         ::testing::Values(LabelCase{"/Volumes/Sets/Live.tavrel", "Live.tavrel"}, LabelCase{"/", "/"},
                                           LabelCase{"/Volumes/Sets/..", "/Volumes/Sets/.."},
                                           LabelCase{"/Volumes/Sets/", "Sets"}, LabelCase{"/Volumes/Sets/.", "Sets"},
                                           LabelCase{"", ""}, LabelCase{"//a//b.tavrel//", "b.tavrel"},
                                           LabelCase{"/.", "/."}, LabelCase{"Live.tavrel", "Live.tavrel"}));

struct IndexCase {
  const char* rest;
  std::optional<std::uint64_t> index;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.rest); }

class ReadIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ReadIndex, AcceptsDigitsWithAnOptionalPlus) { EXPECT_EQ(read_index(GetParam().rest), GetParam().index); }

// Decimal digits with at most one leading plus, leading zeros allowed. 18446744073709551615 is the
// largest value that fits; one more, or any longer value, overflows and is refused, as are a minus
// sign, a bare or doubled plus, letters, a space and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIndex,
    ::testing::Values(IndexCase{"0", 0}, IndexCase{"+1", 1}, IndexCase{"01", 1},
                      IndexCase{"18446744073709551615", UINT64_MAX}, IndexCase{"18446744073709551616", std::nullopt},
                      IndexCase{"99999999999999999999", std::nullopt}, IndexCase{"-1", std::nullopt},
                      IndexCase{"+", std::nullopt}, IndexCase{"++1", std::nullopt}, IndexCase{"1a", std::nullopt},
                      IndexCase{" 1", std::nullopt}, IndexCase{"", std::nullopt}, IndexCase{"menu", std::nullopt}));

struct RouteCase {
  const char* id;
  const char* event;  // nullptr: nothing is sent
  Json payload;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.id); }

class MenuRouting : public HostTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(MenuRouting, SendsTheEventForTheId) {
  recents.set({"/a.tavrel", "/b.tavrel", "/c.tavrel"});
  handle_menu_event(host, GetParam().id);
  // No menu id reaches the system: routing only ever emits.
  EXPECT_TRUE(shell.spawned.empty());
  if (GetParam().event == nullptr) {
    // The message is built only when the check fails, so emitted[0] is read only when it exists.
    EXPECT_TRUE(shell.emitted.empty()) << shell.emitted[0].event;
    return;
  }
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].event, GetParam().event);
  EXPECT_EQ(shell.emitted[0].payload, GetParam().payload);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuRouting,
    ::testing::Values(
        RouteCase{"crvs-about", "crvs://about", nullptr}, RouteCase{"crvs-help", "crvs://help", nullptr},
        RouteCase{"crvs-quit", "crvs://quit-request", nullptr}, RouteCase{"crvs-close", "crvs://quit-request", nullptr},
        RouteCase{"crvs-recent-clear", "crvs://recent-clear", nullptr},
        RouteCase{"crvs-recent-2", "crvs://open-path", "/c.tavrel"},
        RouteCase{"crvs-recent-+1", "crvs://open-path", "/b.tavrel"},
        RouteCase{"crvs-recent-01", "crvs://open-path", "/b.tavrel"}, RouteCase{"crvs-recent-3", nullptr, nullptr},
        RouteCase{"crvs-recent--1", nullptr, nullptr}, RouteCase{"crvs-recent-+", nullptr, nullptr},
        RouteCase{"crvs-recent-1a", nullptr, nullptr}, RouteCase{"crvs-recent-", nullptr, nullptr},
        RouteCase{"crvs-recent-99999999999999999999", nullptr, nullptr},
        RouteCase{"crvs-recent-menu", nullptr, nullptr}, RouteCase{"crvs-recent-none", nullptr, nullptr},
        RouteCase{"crvs-theme-5", "crvs://theme", 5}, RouteCase{"crvs-theme-12", "crvs://theme", 12},
        RouteCase{"crvs-theme-dark", nullptr, nullptr}, RouteCase{"crvs-theme-menu", nullptr, nullptr},
        RouteCase{"crvs-", "crvs://menu", ""}, RouteCase{"crvs-save", "crvs://menu", "save"},
        RouteCase{"crvs-zoom-reset", "crvs://menu", "zoom-reset"}, RouteCase{"crvs-other", "crvs://menu", "other"},
        RouteCase{"CRVS-save", nullptr, nullptr}, RouteCase{"save", nullptr, nullptr}, RouteCase{"", nullptr, nullptr}));

using MenuEvents = HostTest;

TEST_F(MenuEvents, HelpLinksOpenThroughTheSystem) {
  handle_menu_event(host, "crvs-site");
  handle_menu_event(host, "crvs-support");
  // Both help links are spawned through xdg-open, and neither sends an event to the web side.
  EXPECT_EQ(shell.spawned, (std::vector<std::vector<std::string>>{
                               {"/usr/bin/xdg-open", "https://corvessa.example"},
                               {"/usr/bin/xdg-open", "mailto:support@corvessa.example?subject=Tavrel%20support"}}));
  EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(MenuEvents, ClearMenuLeavesRecentsAsItWas) {
  recents.set({"/a.tavrel", "/b.tavrel"});
  // Clear Menu only sends an event; the list stays until it is replaced, so index 1 still resolves
  // afterwards.
  handle_menu_event(host, "crvs-recent-clear");
  EXPECT_EQ(recents.get(), (std::vector<std::string>{"/a.tavrel", "/b.tavrel"}));
  handle_menu_event(host, "crvs-recent-1");
  ASSERT_EQ(shell.emitted.size(), 2u);
  EXPECT_EQ(shell.emitted[1].payload, "/b.tavrel");
}

TEST_F(MenuEvents, AnIndexResolvesAgainstTheListOfTheMoment) {
  recents.set({"/a.tavrel", "/b.tavrel", "/c.tavrel"});
  const MenuBar old_bar = bar_for(recents.get());
  recents.set({"/z.tavrel", "/y.tavrel"});
  // The old bar still offers index 2, but the current list has only two paths, so that click sends
  // nothing, while index 0 gives the new first path.
  ASSERT_NE(find(old_bar.submenus, "crvs-recent-2"), nullptr);
  handle_menu_event(host, "crvs-recent-2");
  EXPECT_TRUE(shell.emitted.empty());
  handle_menu_event(host, "crvs-recent-0");
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].payload, "/z.tavrel");
}

}  // namespace
}  // namespace tavrel
