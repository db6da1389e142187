/*
 * Holds the state shared across the host's threads and works out the user's folders. Recents
 * guards its list with a mutex and copies it out whole, and quit_confirmed is an atomic flag.
 * home_dir, config_home and app_data_dir derive folders from HOME and XDG_CONFIG_HOME. user_folder
 * rereads user-dirs.dirs through xdg_user_dir on every call. open_link checks a link against the
 * allowed ones before handing it to the system opener.
 */
#include "host.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "app_config.hpp"
#include "files.hpp"
#include "links.hpp"
#include "text.hpp"

namespace tavrel {

std::atomic<bool> quit_confirmed{false};

std::vector<std::string> Recents::get() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller uses the list without holding the lock.
  return paths_;
}

void Recents::set(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  paths_ = std::move(paths);
}

namespace {

std::string join(const std::string& base, std::string_view part) {
  // Never doubles a slash: join("/a/", "b") and join("/a", "b") both give "/a/b"; an empty base
  // gives the part alone.
  if (base.empty() || base.back() == '/') return base + std::string(part);
  return base + "/" + std::string(part);
}

// mkdir -p that ignores every failure; the read or write that follows reports its own.
void make_folders(const std::string& path) {
  // Starts at index 1 so a leading slash does not ask for mkdir(""). Each prefix is created in
  // turn: "/h/c/T" tries "/h", "/h/c", then "/h/c/T".
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0777);
  }
  ::mkdir(path.c_str(), 0777);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
}

// XDG_CONFIG_HOME when it is an absolute path, else HOME/.config.
std::string config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or non-UTF-8 value is ignored.
  if (xdg != nullptr && xdg[0] == '/' && is_utf8(xdg)) return xdg;
  return join(home_dir(), ".config");
}

}  // namespace

std::string home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME is kept, so later joins give relative folders such as ".config".
  if (home == nullptr || !is_utf8(home)) return "/tmp";
  return home;
}

std::string app_data_dir() {
#ifdef __APPLE__
  const std::string dir = join(join(home_dir(), "Library/Application Support/Corvessa"), "Tavrel");
#else
  const std::string dir = join(join(config_home(), "Corvessa"), "Tavrel");
#endif
  if (!dir.empty()) make_folders(dir);
  return dir;
}

std::optional<std::string> xdg_user_dir(std::string_view text, std::string_view key, const std::string& home) {
  const std::string name = "XDG_" + std::string(key) + "_DIR";
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is consumed whole.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // NAME = "$HOME/rest" or NAME = "/absolute"; any other line is passed over, and the last
    // line that names the folder wins.
    skip_blanks(line);
    // A longer name sharing this prefix, such as XDG_MUSIC_DIRX, passes here but fails the "="
    // test below.
    if (line.substr(0, name.size()) != name) continue;
    line.remove_prefix(name.size());
    skip_blanks(line);
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skip_blanks(line);
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);
    const bool relative = line.substr(0, 5) == "$HOME";
    if (relative) {
      line.remove_prefix(5);
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    // The closing quote is the last one on the line, so anything after it is dropped.
    const std::size_t quote = line.rfind('"');
    if (quote == std::string_view::npos) continue;
    std::string_view dir = line.substr(0, quote);
    // One trailing slash is dropped, so "$HOME/Music/" reads the same as "$HOME/Music".
    if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (!relative) {
      found = std::string(dir);
      continue;
    }
    while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
    // Slashes after $HOME are stripped, so "$HOME/Musik" joins to home + "/Musik", while "$HOME"
    // or "$HOME/" gives home itself.
    found = dir.empty() ? home : join(home, dir);
  }
  return found;
}

std::string user_folder(std::string_view key, std::string_view english) {
  const std::string home = home_dir();
#ifndef __APPLE__
  // Read afresh each time: a folder the user renames while the application runs is followed.
  const auto text = read_whole_file(join(config_home(), "user-dirs.dirs"));
  if (const std::string* file = std::get_if<std::string>(&text)) {
    // An empty value falls back to the English name.
    if (auto dir = xdg_user_dir(*file, key, home); dir && !dir->empty()) return *dir;
  }
#else
  (void)key;
#endif
  return join(home, english);
}

std::optional<std::string> open_link(Host& host, const std::string& url) {
  // The allow check runs before anything is spawned. A zero byte would cut the argument short at
  // exec, so it is refused too.
  if (!link_is_allowed(url)) return std::string(kRefusedLink);
  if (url.find('\0') != std::string::npos) return std::string(kZeroByteInArgument);
#ifdef __APPLE__
  return host.shell.spawn({"/usr/bin/open", url});
#else
  return host.shell.spawn({"/usr/bin/xdg-open", url});
#endif
}

}  // namespace tavrel
