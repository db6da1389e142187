// The seam between the host's logic and the platform shell that carries it.
//
// Everything under src/main is portable and free of GTK; it talks to the window, the web view,
// the menu bar, the file panels and the system only through `Shell`. The GTK/WebKitGTK backend
// (src/shell) implements it, and the tests use a recording fake.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrel {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Menu bar model: what the host builds, and what the shell turns into native menus.

enum class PredefinedItem {
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
};

struct MenuEntry {
  enum class Kind { Item, Separator, Predefined, Submenu };
  Kind kind = Kind::Item;
  std::string id;                          // items and submenus; empty for predefined items
  std::string label;                       // empty: the platform's own label (predefined items)
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+S" notation
  PredefinedItem predefined = PredefinedItem::Undo;
  std::vector<MenuEntry> children;         // submenus only
};

struct MenuBar {
  std::vector<MenuEntry> submenus;  // each of kind Submenu
};

// ---------------------------------------------------------------------------------------------
// File panels.

struct PanelRequest {
  enum class Mode { OpenOne, OpenMany, Save };
  Mode mode = Mode::OpenOne;
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;        // without the dot
  std::optional<std::string> start_dir;       // absolute folder, or none
  std::optional<std::string> suggested_name;  // save panels only
};

// No value: the user cancelled. Otherwise the chosen paths as the platform gives them
// (bytes; not necessarily UTF-8).
using PanelResult = std::optional<std::vector<std::string>>;

// ---------------------------------------------------------------------------------------------
// Bridge calls and answers.

// A raw request body whose bytes stay where they are until the command knows where they go.
// The shell may hold them in the web process; `write_to` copies them into `fd` (an open,
// writable file) and calls `done` once, on the main thread, with 0 or the errno of the failed
// write.
class RawBody {
 public:
  virtual ~RawBody() = default;
  virtual std::uint64_t size() const = 0;
  virtual void write_to(int fd, std::function<void(int error)> done) = 0;
};

struct Call {
  std::string name;
  // A JSON value (named arguments) or a raw body (write_file). A missing body is JSON null.
  std::variant<Json, std::shared_ptr<RawBody>> body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// A whole file to answer as raw bytes: an open descriptor positioned at 0, read to its end, and
// its size when it was opened (a hint: the file may have grown since, and files under /proc
// have no size in advance). A failed read answers `failure_lead` and the system's error text.
// The answer is the descriptor's one owner: it cannot be copied, and it closes the descriptor
// when it is dropped unless `release` has handed the descriptor on.
class FileAnswer {
 public:
  FileAnswer(int fd, std::uint64_t size, std::string failure_lead)
      : fd_(fd), size_(size), failure_lead_(std::move(failure_lead)) {}
  FileAnswer(FileAnswer&& other) noexcept
      : fd_(other.release()), size_(other.size_), failure_lead_(std::move(other.failure_lead_)) {}
  FileAnswer& operator=(FileAnswer&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
      size_ = other.size_;
      failure_lead_ = std::move(other.failure_lead_);
    }
    return *this;
  }
  FileAnswer(const FileAnswer&) = delete;
  FileAnswer& operator=(const FileAnswer&) = delete;
  ~FileAnswer() { close(); }

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::string& failure_lead() const { return failure_lead_; }
  // The descriptor, now the caller's to close.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  std::uint64_t size_;
  std::string failure_lead_;
};

struct ErrorAnswer {
  std::string message;
};

using Answer = std::variant<Json, FileAnswer, ErrorAnswer>;
using Reply = std::function<void(Answer)>;

// ---------------------------------------------------------------------------------------------
// What the host logic asks of the platform. Every method is called on the main thread.
// A returned string is the shell's or system's error text; no value means success.

class Shell {
 public:
  virtual ~Shell() = default;

  virtual std::optional<std::string> emit(const std::string& event, const Json& payload) = 0;
  virtual std::optional<std::string> set_title(const std::string& title) = 0;
  virtual std::optional<std::string> set_zoom(double factor) = 0;
  virtual std::optional<std::string> install_menu_bar(const MenuBar& bar) = 0;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
  // Shows the panel without blocking the main loop; `done` runs once when it closes.
  virtual void show_panel(const PanelRequest& request, std::function<void(PanelResult)> done) = 0;
  // Starts a program by absolute path with separate arguments, no shell, not waited for.
  virtual std::optional<std::string> spawn(const std::vector<std::string>& argv) = 0;
  // Asks the desktop's file manager to show these file URIs selected, without waiting for it;
  // `done` runs once, later, with false when no file manager took the request.
  virtual void show_items(const std::vector<std::string>& uris, std::function<void(bool shown)> done) = 0;
};

}  // namespace tavrel
