#include "host.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "app_config.hpp"
#include "links.hpp"
#include "text.hpp"

namespace tavrel {

std::atomic<bool> quit_confirmed{false};

std::vector<std::string> Recents::get() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

void Recents::set(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  paths_ = std::move(paths);
}

namespace {

std::string join(const std::string& base, std::string_view part) {
  if (base.empty() || base.back() == '/') return base + std::string(part);
  return base + "/" + std::string(part);
}

// mkdir -p that ignores every failure; the read or write that follows reports its own.
void make_folders(const std::string& path) {
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0777);
  }
  ::mkdir(path.c_str(), 0777);
}

}  // namespace

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_utf8(home)) return "/tmp";
  return home;
}

std::string app_data_dir() {
#ifdef __APPLE__
  const std::string dir = join(join(home_dir(), "Library/Application Support/Corvessa"), "Tavrel");
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const bool use_xdg = xdg != nullptr && xdg[0] == '/' && is_utf8(xdg);
  const std::string dir = use_xdg ? join(xdg, "Corvessa/Tavrel") : join(join(home_dir(), ".config/Corvessa"), "Tavrel");
#endif
  if (!dir.empty()) make_folders(dir);
  return dir;
}

std::optional<std::string> open_link(Host& host, const std::string& url) {
  if (!link_is_allowed(url)) return std::string(kRefusedLink);
  if (url.find('\0') != std::string::npos) return std::string(kZeroByteInArgument);
#ifdef __APPLE__
  return host.shell.spawn({"/usr/bin/open", url});
#else
  return host.shell.spawn({"/usr/bin/xdg-open", url});
#endif
}

}  // namespace tavrel
