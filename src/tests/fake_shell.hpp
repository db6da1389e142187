// A recording stand-in for the platform shell, a temporary HOME, and helpers to call commands.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "host.hpp"
#include "shell.hpp"

namespace tavrel::testing {

struct Emitted {
  std::string event;
  Json payload;
};

class FakeShell : public Shell {
 public:
  std::vector<Emitted> emitted;
  std::vector<std::string> titles;
  std::vector<double> zooms;
  std::vector<MenuBar> menu_bars;
  std::vector<int> exits;
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::vector<std::string>> shown_items;
  std::vector<PanelRequest> panels;
  std::vector<std::function<void(PanelResult)>> open_panels;

  std::vector<std::function<void(bool)>> pending_shows;

  std::optional<std::string> emit_error, title_error, zoom_error, menu_error, spawn_error;
  // Called first by every method with its name: a test makes the shell throw from here.
  std::function<void(const char* method)> fault;

  std::optional<std::string> emit(const std::string& event, const Json& payload) override {
    inject("emit");
    emitted.push_back({event, payload});
    return emit_error;
  }
  std::optional<std::string> set_title(const std::string& title) override {
    inject("set_title");
    titles.push_back(title);
    return title_error;
  }
  std::optional<std::string> set_zoom(double factor) override {
    inject("set_zoom");
    if (zoom_error) return zoom_error;
    zooms.push_back(factor);
    return std::nullopt;
  }
  std::optional<std::string> install_menu_bar(const MenuBar& bar) override {
    inject("install_menu_bar");
    if (menu_error) return menu_error;
    menu_bars.push_back(bar);
    return std::nullopt;
  }
  void exit(int code) override {
    inject("exit");
    exits.push_back(code);
  }
  void show_panel(const PanelRequest& request, std::function<void(PanelResult)> done) override {
    inject("show_panel");
    panels.push_back(request);
    open_panels.push_back(std::move(done));
  }
  std::optional<std::string> spawn(const std::vector<std::string>& argv) override {
    inject("spawn");
    if (spawn_error) return spawn_error;
    spawned.push_back(argv);
    return std::nullopt;
  }
  void show_items(const std::vector<std::string>& uris, std::function<void(bool)> done) override {
    inject("show_items");
    shown_items.push_back(uris);
    pending_shows.push_back(std::move(done));
  }

  // The file manager answers the oldest request still waiting.
  void finish_show(bool shown) {
    ASSERT_FALSE(pending_shows.empty());
    auto done = std::move(pending_shows.front());
    pending_shows.erase(pending_shows.begin());
    done(shown);
  }

  void inject(const char* method) {
    if (fault) fault(method);
  }

  // Closes the oldest open panel with `result`.
  void close_panel(PanelResult result) {
    ASSERT_FALSE(open_panels.empty());
    auto done = std::move(open_panels.front());
    open_panels.erase(open_panels.begin());
    done(std::move(result));
  }
};

// A raw body whose bytes are written straight into the file, as the shell does.
class BytesBody : public RawBody {
 public:
  explicit BytesBody(std::string bytes, bool deferred = false) : bytes_(std::move(bytes)), deferred_(deferred) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void write_to(int fd, std::function<void(int)> done) override {
    fd_ = fd;
    done_ = std::move(done);
    if (!deferred_) finish();
  }
  // Delivers the bytes of a deferred body.
  void finish() {
    int error = 0;
    std::string_view rest = bytes_;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    auto done = std::move(done_);
    done(error);
  }
  bool started() const { return fd_ >= 0; }

 private:
  std::string bytes_;
  bool deferred_;
  int fd_ = -1;
  std::function<void(int)> done_;
};

inline void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

inline std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Every test runs against its own HOME and without XDG_CONFIG_HOME.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    saved_home_ = get_env("HOME");
    saved_xdg_ = get_env("XDG_CONFIG_HOME");
    char pattern[] = "/tmp/tavrel-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    set_env("HOME", home);
    set_env("XDG_CONFIG_HOME", std::nullopt);
    quit_confirmed.store(false);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::current_path(saved_cwd_, ignored);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(home, ignored);
    set_env("HOME", saved_home_);
    set_env("XDG_CONFIG_HOME", saved_xdg_);
    quit_confirmed.store(false);
  }

  // Calls a command and returns its one answer; fails the test when it answers twice or not at all.
  Answer invoke(const std::string& name, Json args = Json::object(), std::map<std::string, std::string> headers = {}) {
    Call call{name, std::move(args), std::move(headers)};
    return run(std::move(call));
  }
  Answer invoke_raw(const std::string& name, std::shared_ptr<RawBody> body, std::map<std::string, std::string> headers) {
    Call call{name, std::move(body), std::move(headers)};
    return run(std::move(call));
  }
  // Starts a command whose answer may come later; the answers land in `answers`.
  bool start(Call call) {
    return handle_invoke(host, std::move(call), [this](Answer a) { answers.push_back(std::move(a)); });
  }

  std::string path(const std::string& relative) const { return home + "/" + relative; }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  std::string home;
  FakeShell shell;
  Recents recents;
  Host host{shell, recents};
  std::vector<Answer> answers;

 private:
  Answer run(Call call) {
    answers.clear();
    const bool handled = start(std::move(call));
    EXPECT_TRUE(handled);
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return ErrorAnswer{"<no answer>"};
    return std::move(answers.front());
  }

  std::optional<std::string> saved_home_, saved_xdg_;
  std::filesystem::path saved_cwd_;
};

// The answer's JSON value; fails the test for an error or raw bytes.
inline Json value_of(const Answer& a) {
  if (const auto* e = std::get_if<ErrorAnswer>(&a)) ADD_FAILURE() << "error answer: " << e->message;
  const Json* j = std::get_if<Json>(&a);
  return j ? *j : Json("<not json>");
}

// The answer's error text; fails the test for a success.
inline std::string error_of(const Answer& a) {
  const auto* e = std::get_if<ErrorAnswer>(&a);
  if (e == nullptr) ADD_FAILURE() << "expected an error answer";
  return e ? e->message : std::string();
}

// Reads a raw-byte answer (which closes its descriptor when it goes).
inline std::string bytes_of(const Answer& a) {
  const auto* f = std::get_if<FileAnswer>(&a);
  if (f == nullptr) {
    ADD_FAILURE() << "expected raw bytes";
    return {};
  }
  // Read to the end, as the web process does: the size is only what the file held at open.
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::pread(f->fd(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(n, 0) << "read failed";
  return bytes;
}

// Runs `body` in a child process (as the unprivileged user "nobody" when `drop_root` and this
// process is root, so that permission checks apply) and returns the text it produced.
inline std::string in_child(const std::function<std::string()>& body, bool drop_root = false) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string out = body();
    const ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return out;
}

}  // namespace tavrel::testing
