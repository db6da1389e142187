// State shared between the host's threads, the user's folders and the maker's links.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"

namespace tavrel {

// The page's recent-projects list, mirrored for the Open Recent menu; replaced whole.
class Recents {
 public:
  std::vector<std::string> get() const;
  void set(std::vector<std::string> paths);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Set once by quit_app just before the exit is requested; never cleared.
extern std::atomic<bool> quit_confirmed;

struct Host {
  Shell& shell;
  Recents& recents;
};

// HOME when it is set and valid UTF-8 (also when empty), else "/tmp".
std::string home_dir();

// The folder that the user-folders file names for `key` ("MUSIC", "DOCUMENTS", "DOWNLOAD"),
// read from `text` line by line as GLib reads its user-dirs.dirs, "$HOME" standing for `home`;
// none when the file sets no usable value for it.
std::optional<std::string> xdg_user_dir(std::string_view text, std::string_view key, const std::string& home);

// The user's folder of that kind, as the desktop's user folders name it (on Linux, possibly in
// the user's language, such as ~/Musik), else `english` in HOME.
std::string user_folder(std::string_view key, std::string_view english);

// The settings folder, created (with every missing parent) on each call; failures ignored.
std::string app_data_dir();

// Opens the maker's site or support mail link; any other link is refused. Error text or none.
std::optional<std::string> open_link(Host& host, const std::string& url);

}  // namespace tavrel
