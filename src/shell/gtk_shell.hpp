// The platform shell on GTK 3 and WebKitGTK: the one window with its web view and the embedded
// page, the bridge's host side, menus, file panels, file drops and the end of the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace tavrel::shell {

struct WindowOptions {
  std::string identifier;  // the application id, also the window's class
  std::string name;        // the program's display name
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string background;  // "#rrggbb"
  std::string page;        // a key of the embedded files without its leading "/"
};

// How the host's logic hears about what happens in the shell; all called on the main thread.
struct ShellHooks {
  std::function<bool(Call, Reply)> invoke;               // false: no such command
  std::function<void(const std::string& id)> menu;       // a menu item with an id was chosen
  std::function<bool()> keep_open_on_close;              // the window's close was asked for
  std::function<bool(std::optional<int> code)> keep_running_on_exit;  // an exit was asked for
};

// The user's running instance took the launch and came forward; this one has nothing to do.
struct HandedOver {};

class GtkShell final : public Shell {
 public:
  // Opens the display and makes the window with its web view (not yet shown); or hands the
  // launch to the instance that already runs on the session bus under the identifier; or the error.
  static std::variant<std::unique_ptr<GtkShell>, HandedOver, std::string> create(const WindowOptions& options,
                                                                                 ShellHooks hooks);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Shows the window and loads the page.
  void show();
  // Runs the main loop until the process is asked to end; answers the exit code.
  int run();

  WebKitWebView* web_view() const;

  std::optional<std::string> emit(const std::string& event, const Json& payload) override;
  std::optional<std::string> set_title(const std::string& title) override;
  std::optional<std::string> set_zoom(double factor) override;
  std::optional<std::string> install_menu_bar(const MenuBar& bar) override;
  void exit(int code) override;
  void show_panel(const PanelRequest& request, std::function<void(PanelResult)> done) override;
  std::optional<std::string> spawn(const std::vector<std::string>& argv) override;
  void show_items(const std::vector<std::string>& uris, std::function<void(bool shown)> done) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::shell
