/*
 * Implements the commands the page may call over the bridge. handle_invoke checks the name against
 * kCommands, wraps the reply with answer_once and runs run_command inside guarded, so an
 * ArgumentError or any other exception becomes the call's error answer. Most commands answer at
 * once with a Json, ErrorAnswer or FileAnswer. write_file answers later from the body's write
 * callback, and the pick_ commands pass the reply on to the panel code. Settings are kept as the
 * raw JSON text in settings.json under app_data_dir; they are checked with a streaming SAX pass,
 * never built into a tree.
 */
#include "commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "answers.hpp"
#include "app_config.hpp"
#include "args.hpp"
#include "files.hpp"
#include "menu.hpp"
#include "panels.hpp"
#include "text.hpp"
#include "version.hpp"

namespace tavrel {
namespace {

constexpr const char* kNoFileData = "No file data received.";
constexpr const char* kNoSaveLocation = "No save location was chosen.";

// A zero byte would cut the path short at the C system calls, so paths holding one are refused
// before reaching them.
bool holds_zero(const std::string& s) { return s.find('\0') != std::string::npos; }

ErrorAnswer error(std::string message) { return ErrorAnswer{std::move(message)}; }

// app_data_dir creates the folder on each call, so the read or write that follows finds it
// present.
std::string settings_path() { return app_data_dir() + "/settings.json"; }

// "parse error at line L, column C: " for the byte that ends the first `read` bytes of `text`,
// counted as the JSON reader counts them.
std::string parse_error_at(const std::string& text, std::size_t read) {
  // Clamped so a position past the end still points inside the text.
  read = std::min(read, text.size());
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(read);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
  const std::size_t newline = read == 0 ? std::string::npos : text.rfind('\n', read - 1);
  const std::size_t column = read - (newline == std::string::npos ? 0 : newline + 1);
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

// Checks that a text is one JSON value without building it; keeps the reader's message.
class JsonCheck : public nlohmann::json_sax<Json> {
 public:
  explicit JsonCheck(const std::string& text) : text_(text) {}
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the fault and position.
    if (!message.empty() && message.front() == '[') {
      const std::size_t close = message.find("] ");
      if (close != std::string::npos) message.erase(0, close + 2);
    }
    // A number too large for a double is reported without a place; give it the one the reader
    // had reached, the number's last digit.
    if (dynamic_cast<const nlohmann::detail::parse_error*>(&e) == nullptr) {
      message = parse_error_at(text_, position) + message;
    }
    // Returning false stops sax_parse at the first fault, so message holds that one alone.
    return false;
  }

 private:
  // Held by reference: the checker must not outlive the text given to its constructor.
  const std::string& text_;
};

Answer settings_get() {
  const auto read = read_whole_file(settings_path());
  const std::string* text = std::get_if<std::string>(&read);
  // A missing, unreadable or non-UTF-8 file reads as "{}". The text is answered as a JSON string,
  // not parsed, so the page does the parsing.
  if (text == nullptr || !is_utf8(*text)) return Json("{}");
  return Json(*text);
}

// The reader skips a leading byte-order mark and takes U+0000 outside a string for the end of
// the text; neither may stand beside the one value. Reported as the reader reports any other
// stray character there.
std::string stray_character(const std::string& text, std::size_t at, const char* shown) {
  return parse_error_at(text, at + 1) + "syntax error while parsing value - invalid literal; last read: '" + shown +
         "'" + (at == 0 ? "" : "; expected end of input");
}

Answer settings_set(const Call& call) {
  const std::string text = text_arg(call, "json");
  // compare from position 0 also works on texts shorter than three bytes; they simply do not
  // match.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return error(stray_character(text, 0, "<U+FEFF>"));
  JsonCheck check(text);
  // The text is only validated and is stored exactly as sent, so the page's own formatting is
  // kept.
  if (!Json::sax_parse(text, &check) && !check.message.empty()) return error(check.message);
  // Past the reader, a zero byte can only stand outside every string.
  if (const std::size_t zero = text.find('\0'); zero != std::string::npos) {
    return error(stray_character(text, zero, "<U+0000>"));
  }
  // write_whole_file replaces the file through a temporary one beside it where it can, so a failed
  // write normally leaves the old settings in place.
  const int failed = write_whole_file(settings_path(), text);
  if (failed != 0) return error(system_error_text(failed));
  return Json(nullptr);
}

Answer set_recents(Host& host, const Call& call) {
  std::vector<std::string> paths = texts_arg(call, "paths");
  // Only the first ten paths are kept, both in Recents and in the menu.
  if (paths.size() > 10) paths.resize(10);
  // Recents is updated before the menu is built, so it holds the new list even when building or
  // installing the menu fails.
  host.recents.set(paths);
  auto built = build_menu(paths);
  if (const std::string* failure = std::get_if<std::string>(&built)) return error(*failure);
  if (auto failure = host.shell.install_menu_bar(std::get<MenuBar>(built))) return error(*failure);
  return Json(nullptr);
}

// Devices, pipes and the like have no size to trust: their bytes are copied into a memory file.
int copy_to_memory(int source) {
#ifdef __linux__
  // MFD_CLOEXEC keeps the descriptor from being inherited by programs started later.
  const int copy = ::memfd_create("read_file", MFD_CLOEXEC);
#else
  FILE* f = std::tmpfile();
  // dup keeps a plain descriptor, so the FILE can be closed at once.
  const int copy = f ? ::dup(::fileno(f)) : -1;
  if (f) std::fclose(f);
#endif
  // Failures come back negated, so the caller tells a descriptor (>= 0) from an errno (< 0).
  if (copy < 0) return -errno;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int failed = n < 0 ? errno : 0;
      // At end of input the copy is rewound to offset 0, so the reader of the FileAnswer starts at
      // the first byte.
      if (failed != 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
        const int e = failed != 0 ? failed : errno;
        ::close(copy);
        return -e;
      }
      return copy;
    }
    const int failed = write_all(copy, std::string_view(buffer, static_cast<std::size_t>(n)));
    if (failed != 0) {
      ::close(copy);
      return -failed;
    }
  }
}

Answer read_file(const Call& call) {
  const std::string path = text_arg(call, "path");
  const std::string lead = "Could not open " + path + ": ";
  if (holds_zero(path)) return error(lead + kZeroByteInPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(lead + system_error_text(errno));
  struct stat st {};
  int failed = ::fstat(fd, &st) != 0 ? errno : 0;
  // A directory opens read-only without error, so it is turned into EISDIR here.
  if (failed == 0 && S_ISDIR(st.st_mode)) failed = EISDIR;
  // For a regular file the open descriptor and its size go straight into the answer; it is not
  // closed here.
  if (failed == 0 && S_ISREG(st.st_mode)) return FileAnswer{fd, static_cast<std::uint64_t>(st.st_size), lead};
  if (failed == 0) {
    const int copy = copy_to_memory(fd);
    if (copy >= 0) {
      ::close(fd);
      struct stat copied {};
      ::fstat(copy, &copied);
      return FileAnswer{copy, static_cast<std::uint64_t>(copied.st_size), lead};
    }
    // copy_to_memory returns a negated errno, which is flipped back here.
    failed = -copy;
  }
  ::close(fd);
  return error(lead + system_error_text(failed));
}

bool visible_ascii(const std::string& s) {
  // Tabs and printable ASCII only. A header with any other byte is ignored and ends as "no save
  // location".
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

void write_file(const Call& call, const Reply& reply) {
  const auto* body = std::get_if<std::shared_ptr<RawBody>>(&call.body);
  if (body == nullptr || *body == nullptr) return reply(error(kNoFileData));
  const auto header = call.headers.find("x-path");
  std::string path;
  if (header != call.headers.end() && visible_ascii(header->second)) {
    path = utf8_lossy(percent_decode(header->second));
  }
  // Only an absolute path is accepted; an empty or relative one counts as no location.
  if (path.empty() || path.front() != '/') return reply(error(kNoSaveLocation));
  const std::string lead = "Could not save " + path + ": ";
  if (holds_zero(path)) return reply(error(lead + kZeroByteInPath));

  auto begun = begin_write(path);
  if (const int* failed = std::get_if<int>(&begun)) return reply(error(lead + system_error_text(*failed)));
  // Moved into a shared_ptr so the copyable callback can hold it. If the callback never runs, the
  // destructor closes the fd and removes any temporary file.
  std::shared_ptr<PendingWrite> pending = std::move(std::get<std::unique_ptr<PendingWrite>>(begun));
  const int fd = pending->fd;
  // The callback holds the body too, so it outlives the call until its bytes are written.
  std::shared_ptr<RawBody> source = *body;
  // The callback may run after this function has returned. Each copy of reply shares answer_once's
  // single pending slot, so only one answer goes out.
  source->write_to(fd, [pending, source, path, lead, reply](int write_error) {
    // guarded is needed again because an exception here is thrown outside handle_invoke's own
    // guard.
    guarded("write_file", reply, [&] {
      const int failed = finish_write(*pending, write_error);
      if (failed != 0) return reply(error(lead + system_error_text(failed)));
      reply(Json(path));
    });
  });
}

Answer file_exists(const Call& call) {
  const std::string path = text_arg(call, "path");
  struct stat st {};
  // True only for an existing regular file, links followed; directories, stat failures and a zero
  // byte all give false.
  return Json(!holds_zero(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

Answer reveal(Host& host, const Call& call) {
  const std::string path = text_arg(call, "path");
  // A path with a zero byte is answered with null, and nothing is opened.
  if (holds_zero(path)) return Json(nullptr);
#ifdef __APPLE__
  (void)host.shell.spawn({"/usr/bin/open", "-R", path});
#else
  // The file manager may take its time to start; the folder opens only when none took the
  // request, never beside its window.
  const std::size_t slash = path.rfind('/');
  // "/a/b.wav" gives "/a", "/b.wav" gives "/", and a path without a slash is used as it stands.
  const std::string folder = slash == std::string::npos ? path : slash == 0 ? "/" : path.substr(0, slash);
  Shell& shell = host.shell;
  // The callback holds shell by reference, so the Shell must outlive the request.
  shell.show_items({file_uri(path)}, [&shell, folder](bool shown) {
    if (!shown) (void)shell.spawn({"/usr/bin/xdg-open", folder});
  });
#endif
  return Json(nullptr);
}

Answer app_info() {
  const SemanticVersion v = app_version();
  Json info = Json::object();
  info["name"] = config::kProductName;
  info["short"] = config::kShortName;
  info["version"] = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  info["build"] = config::kBuild;
  info["site"] = config::kSite;
  return info;
}

Answer set_zoom(Host& host, const Call& call) {
  // Clamped to 0.85 through 2.0: 3 becomes 2.0 and 0.5 becomes 0.85. A non-number fails earlier,
  // in number_arg.
  const double factor = std::clamp(number_arg(call, "factor"), 0.85, 2.0);
  if (auto failure = host.shell.set_zoom(factor)) return error(*failure);
  return Json(nullptr);
}

// Must list exactly the names run_command handles. A name listed here but missing there would be
// accepted and never answered.
constexpr std::string_view kCommands[] = {
    "settings_get", "settings_set", "set_recents", "read_file", "write_file", "file_exists", "reveal", "open_link",
    "app_info",     "set_title",    "set_zoom",    "quit_app",  "pick_audio", "pick_project", "pick_save",
};

bool is_command(std::string_view name) {
  return std::find(std::begin(kCommands), std::end(kCommands), name) != std::end(kCommands);
}

void run_command(Host& host, Call call, const Reply& reply) {
  // call is taken by value, so name views a string that lives for the whole function.
  const std::string_view name = call.name;
  if (name == "settings_get") {
    reply(settings_get());
  } else if (name == "settings_set") {
    reply(settings_set(call));
  } else if (name == "set_recents") {
    reply(set_recents(host, call));
  } else if (name == "read_file") {
    reply(read_file(call));
  } else if (name == "write_file") {
    write_file(call, reply);
  } else if (name == "file_exists") {
    reply(file_exists(call));
  } else if (name == "reveal") {
    reply(reveal(host, call));
  } else if (name == "open_link") {
    const std::string url = text_arg(call, "url");
    auto failure = open_link(host, url);
    reply(failure ? Answer(error(*failure)) : Answer(Json(nullptr)));
  } else if (name == "app_info") {
    reply(app_info());
  } else if (name == "set_title") {
    (void)host.shell.set_title(text_arg(call, "title"));
    reply(Json(nullptr));
  } else if (name == "set_zoom") {
    reply(set_zoom(host, call));
  } else if (name == "quit_app") {
    // Set before the exit is requested, so the lifecycle handlers let the resulting close and exit
    // through instead of cancelling them.
    quit_confirmed.store(true, std::memory_order_seq_cst);
    host.shell.exit(0);
    reply(Json(nullptr));
  } else if (name == "pick_audio") {
    pick_audio(host, reply);
  } else if (name == "pick_project") {
    pick_project(host, reply);
  } else if (name == "pick_save") {
    // All three arguments are read before save_panel runs, so a bad one fails before any panel
    // opens.
    const std::string kind = text_arg(call, "kind");
    const std::string file_name = text_arg(call, "name");
    const std::optional<std::string> dir = optional_text_arg(call, "dir");
    pick_save(host, save_panel(kind, file_name, dir), reply);
  }
}

}  // namespace

bool handle_invoke(Host& host, Call call, Reply reply) {
  if (!is_command(call.name)) return false;
  // Copied because call is moved into run_command, while guarded still needs the name for its
  // messages.
  const std::string name = call.name;
  // With answer_once, a second reply does nothing, e.g. guarded's error after a command has
  // already answered.
  const Reply answer = answer_once(std::move(reply));
  guarded(name, answer, [&] { run_command(host, std::move(call), answer); });
  return true;
}

}  // namespace tavrel
