/*
 * Builds the native menu bar as a tree of MenuEntry values and turns a chosen item's id back into
 * a page event or a link to open. Ids carry the routing: build_menu gives items "crvs-" ids, with
 * Open Recent and Theme entries numbered by position, and handle_menu_event parses those numbers
 * back. A recent index is looked up in host.recents when the item is chosen, not in the list the
 * menu was built from. The layout decides whether About and Quit sit in an application menu or at
 * the ends of File and Help.
 */
#include "menu.hpp"

#include <charconv>

#include "app_config.hpp"
#include "links.hpp"

namespace tavrel {
namespace {

// Position is the theme's identity: the chosen item emits its index, not its name, so reordering
// changes what each index means.
constexpr const char* kThemeNames[] = {"Gunmetal Blue", "Anodized Red",  "Rose Gold",
                                       "Lavender Violet", "Black Chrome", "Graphite Gray"};

MenuEntry item(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt,
               bool enabled = true) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}

// An empty label leaves the platform's own label in place.
MenuEntry predefined(PredefinedItem kind, std::string label = {}) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Predefined;
  e.predefined = kind;
  e.label = std::move(label);
  return e;
}

MenuEntry submenu(std::string id, std::string label, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Submenu;
  e.id = std::move(id);
  e.label = std::move(label);
  e.children = std::move(children);
  return e;
}

std::vector<MenuEntry> recent_entries(const std::vector<std::string>& recent) {
  // An empty list gives one disabled placeholder and no Clear Menu item.
  if (recent.empty()) return {item("crvs-recent-none", "No recent mixes", std::nullopt, false)};
  std::vector<MenuEntry> entries;
  for (std::size_t i = 0; i < recent.size(); ++i) {
    // Ids follow positions, so three paths give "crvs-recent-0" to "crvs-recent-2".
    entries.push_back(item("crvs-recent-" + std::to_string(i), entry_label(recent[i])));
  }
  entries.push_back(separator());
  entries.push_back(item("crvs-recent-clear", "Clear Menu"));
  return entries;
}

std::vector<MenuEntry> theme_entries() {
  std::vector<MenuEntry> entries;
  for (std::size_t i = 0; i < std::size(kThemeNames); ++i) {
    entries.push_back(item("crvs-theme-" + std::to_string(i), kThemeNames[i]));
  }
  return entries;
}

MenuEntry about_item() { return item("crvs-about", std::string("About ") + config::kProductName); }
MenuEntry quit_item() { return item("crvs-quit", std::string("Quit ") + config::kProductName, "CmdOrCtrl+Q"); }

// Used only for the Mac layout, as the first submenu.
std::vector<MenuEntry> application_entries() {
  const std::string name = config::kProductName;
  return {about_item(),
          separator(),
          predefined(PredefinedItem::Services),
          separator(),
          predefined(PredefinedItem::Hide, "Hide " + name),
          predefined(PredefinedItem::HideOthers),
          predefined(PredefinedItem::ShowAll),
          separator(),
          quit_item()};
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// Splits on "/", skipping empty and "." parts, and keeps the last remaining part.
// "/music/mix.tavrel/" gives "mix.tavrel" and "/a/b/./" gives "b". "/" has no such part and
// "../.." ends in "..", so both come back whole. The loop runs while start <= size so the final
// part is read, and it stops once start reaches size + 1.
std::string entry_label(const std::string& path) {
  std::string last;
  bool any = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    start = end + 1;
  }
  if (!any || last == "..") return path;
  return last;
}

// "+07" gives 7, while "", "+", "-1" and "1a" give none. "18446744073709551616" overflows, so
// from_chars reports out of range and the result is none.
std::optional<std::uint64_t> read_index(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

// The top-level submenus have empty ids because only their children are routed.
std::variant<MenuBar, std::string> build_menu(const std::vector<std::string>& recent, MenuLayout layout) {
  const bool mac = layout == MenuLayout::Mac;
  std::vector<MenuEntry> file{item("crvs-new", "New Mix", "CmdOrCtrl+N"),
                              item("crvs-open", "Open Mix\u2026", "CmdOrCtrl+O"),
                              submenu("crvs-recent-menu", "Open Recent", recent_entries(recent)),
                              separator(),
                              item("crvs-add", "Add Music\u2026", "CmdOrCtrl+Shift+A"),
                              separator(),
                              item("crvs-save", "Save Mix", "CmdOrCtrl+S"),
                              item("crvs-saveas", "Save Mix As\u2026", "CmdOrCtrl+Shift+S"),
                              separator(),
                              item("crvs-export", "Export Mix (WAV)\u2026", "CmdOrCtrl+E"),
                              separator(),
                              item("crvs-close", "Close Window", "CmdOrCtrl+W")};
  std::vector<MenuEntry> help{item("crvs-help", std::string(config::kProductName) + " Help"), separator(),
                              item("crvs-site", "Corvessa website"), item("crvs-support", "Contact support\u2026")};
  // Without the application menu, Quit goes at the end of File and About at the end of Help.
  if (!mac) {
    file.insert(file.end(), {separator(), quit_item()});
    help.insert(help.end(), {separator(), about_item()});
  }

  MenuBar bar;
  if (mac) bar.submenus.push_back(submenu("", config::kProductName, application_entries()));
  bar.submenus.push_back(submenu("", "File", std::move(file)));
  bar.submenus.push_back(submenu("", "Edit",
                                 {predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo), separator(),
                                  predefined(PredefinedItem::Cut), predefined(PredefinedItem::Copy),
                                  predefined(PredefinedItem::Paste), predefined(PredefinedItem::SelectAll)}));
  bar.submenus.push_back(submenu("", "View",
                                 {submenu("crvs-theme-menu", "Theme", theme_entries()), separator(),
                                  item("crvs-zoom-in", "Zoom In", "CmdOrCtrl+="),
                                  item("crvs-zoom-out", "Zoom Out", "CmdOrCtrl+-"),
                                  item("crvs-zoom-reset", "Actual Size (100%)", "CmdOrCtrl+0"), separator(),
                                  predefined(PredefinedItem::Fullscreen)}));
  bar.submenus.push_back(
      submenu("", "Window", {predefined(PredefinedItem::Minimize), predefined(PredefinedItem::Maximize)}));
  bar.submenus.push_back(submenu("", "Help", std::move(help)));
  return bar;
}

// Uses the platform's default layout.
std::variant<MenuBar, std::string> initial_menu() { return build_menu({}); }

// Exact ids are tested before the prefixes, so "crvs-recent-clear" is never read as an index. Ids
// such as "crvs-recent-none" or "crvs-theme-menu" fall into a prefix branch, fail read_index and
// do nothing. Any other "crvs-" id reaches the page without its prefix, so "crvs-zoom-in" becomes
// "zoom-in".
void handle_menu_event(Host& host, const std::string& id) {
  if (id.empty()) return;
  if (id == "crvs-about") {
    (void)host.shell.emit("crvs://about", nullptr);
  } else if (id == "crvs-help") {
    (void)host.shell.emit("crvs://help", nullptr);
  } else if (id == "crvs-quit" || id == "crvs-close") {
    (void)host.shell.emit("crvs://quit-request", nullptr);
  } else if (id == "crvs-site") {
    (void)open_link(host, site_link());
  } else if (id == "crvs-support") {
    (void)open_link(host, support_link());
  } else if (id == "crvs-recent-clear") {
    (void)host.shell.emit("crvs://recent-clear", nullptr);
  } else if (starts_with(id, "crvs-recent-")) {
    // 12 is the length of "crvs-recent-".
    const auto index = read_index(std::string_view(id).substr(12));
    if (!index) return;
    const std::vector<std::string> paths = host.recents.get();
    // An index past the current list, for example after the list shrank, is ignored.
    if (*index < paths.size()) (void)host.shell.emit("crvs://open-path", paths[*index]);
  } else if (starts_with(id, "crvs-theme-")) {
    // 11 is the length of "crvs-theme-". The index goes to the page as read.
    const auto index = read_index(std::string_view(id).substr(11));
    if (index) (void)host.shell.emit("crvs://theme", *index);
  } else if (starts_with(id, "crvs-")) {
    (void)host.shell.emit("crvs://menu", id.substr(5));
  }
}

}  // namespace tavrel
