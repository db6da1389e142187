// Drives handle_invoke with generated calls against a temporary HOME and checks that every
// call is answered exactly once with one of the command table's answers.
//
//   tavrel_fuzz [--calls N] [--seed S]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "commands.hpp"
#include "host.hpp"
#include "lifecycle.hpp"
#include "menu.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

// A seeded 64-bit generator drives every random choice, so one seed repeats a run. Each loop step
// builds a call name, a body (a FuzzBody for raw bytes, an args object, or bare JSON) and maybe
// headers, then passes it to handle_invoke. FuzzBody and FuzzShell either finish at once or push
// their completion onto the `later` queue, which main drains only on some steps. Answers can
// therefore arrive during handle_invoke or many calls afterwards. Each answer goes through
// answer_allowed. After the final drain, main checks every handled call's counter, the zoom flag
// and the open-descriptor count.
std::mt19937_64 rng;

// Returns 0 when n is 0 instead of dividing by zero. For example, pick(100) gives 0..99, so
// chance(10) is true for draws 0..9, about one time in ten.
std::uint64_t pick(std::uint64_t n) { return n == 0 ? 0 : rng() % n; }
bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
template <typename T>
const T& one_of(const std::vector<T>& v) {
  // Each vector passed in this file is non-empty, so the index is always in range.
  return v[pick(v.size())];
}

// The command table. A name in it must be handled and answered exactly once, and any other name
// must be neither handled nor answered; main checks both.
const std::vector<std::string> kCommands = {"settings_get", "settings_set", "set_recents", "read_file",  "write_file",
                                            "file_exists",  "reveal",       "open_link",   "app_info",   "set_title",
                                            "set_zoom",     "quit_app",     "pick_audio",  "pick_project", "pick_save"};
const std::vector<std::string> kKeys = {"json", "paths", "path", "url", "title", "factor", "kind", "name", "dir"};
// These are the keys each command reads. Main matches them with find on the listed text, so a
// substring counts: set_recents lists "paths", which also contains "path", so it gets both keys at
// the 92% rate.
const std::map<std::string, std::string> kOwnKeys = {
    {"settings_set", "json"}, {"set_recents", "paths"}, {"read_file", "path"},   {"file_exists", "path"},
    {"reveal", "path"},       {"open_link", "url"},     {"set_title", "title"},  {"set_zoom", "factor"},
    {"pick_save", "kind name dir"}};
// answer_allowed accepts exactly these shell texts: kMenuError for set_recents and kZoomError for
// set_zoom. It accepts kSpawnError for open_link, where system_text also matches it.
const std::string kMenuError = "menu service refused the bar";
const std::string kZoomError = "web view refused the zoom";
const std::string kSpawnError = "No such file or directory (os error 2)";

std::string random_bytes(std::size_t max) {
  // The length is 0..max inclusive because of max + 1, and the bytes may include zero and invalid
  // UTF-8.
  std::string s(pick(max + 1), '\0');
  for (char& c : s) c = static_cast<char>(pick(256));
  return s;
}

std::string random_ascii(std::size_t max) {
  std::string s(pick(max + 1), '\0');
  // Only the 95 printable ASCII codes, 0x20 through 0x7E.
  for (char& c : s) c = static_cast<char>(0x20 + pick(95));
  return s;
}

std::string adversarial_name() {
  std::string n = one_of(kCommands);
  // The result can still be a table name, for example "reveal" unchanged by the default case, or a
  // random match. That is why main decides in_table from the final name.
  switch (pick(7)) {
    case 0: for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); return n;
    case 1: n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))); return n;
    case 2: return n + (chance(50) ? " " : "\0x");
    // substr keeps 0..size-1 characters, so the name is always strictly shorter.
    case 3: return n.substr(0, pick(n.size()));
    case 4: return random_bytes(24);
    case 5: return "plugin:" + n;
    default: { std::replace(n.begin(), n.end(), '_', '-'); return n; }
  }
}

struct Sandbox {
  std::string root;
  std::vector<std::string> files;  // names under root that exist or may
};

// A path to read, test or reveal: mostly in the sandbox, sometimes anywhere harmless.
std::string read_path(const Sandbox& box) {
  // The default covers draws 7 and 8, so about two in nine paths name a sandbox file.
  switch (pick(9)) {
    case 0: return "";
    case 1: return "/";
    case 2: return "relative/" + random_ascii(8);
    case 3: return box.root + "/missing/" + random_ascii(8);
    // The length-3 constructor keeps the embedded zero byte, which a plain literal would cut off.
    case 4: return box.root + "/" + std::string("a\0b", 3);
    case 5: return "/dev/null";
    case 6: return box.root + "/" + random_bytes(12);
    default: return box.root + "/" + one_of(box.files);
  }
}

// A file name that keeps a write inside the sandbox.
std::string safe_name() {
  // Replacing '/' and zero keeps the name a single path component. "." or ".." would resolve to
  // the sandbox or its parent, so they and the empty name become "n".
  std::string n = random_bytes(10);
  for (char& c : n) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (n.empty() || n == "." || n == "..") n = "n";
  return n;
}

// Percent-encodes every byte except ASCII letters, digits and -_.!~*'(). For example, "/tmp/a b"
// becomes "%2Ftmp%2Fa%20b".
std::string encode(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("-_.!~*'()", ch) != nullptr) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string x_path(const Sandbox& box) {
  // Cases 3, 4 and 6 encode an embedded zero, malformed escapes ("%%41", a trailing "%" or "%4")
  // and bytes that are not valid UTF-8.
  switch (pick(12)) {
    case 0: return "";
    case 1: return random_ascii(20);  // mostly relative, with stray percent signs
    case 2: return random_bytes(20);  // not visible ASCII
    case 3: return encode(box.root) + "%2F" + "a%00b";
    case 4: return encode(box.root) + "%2F%%41" + (chance(50) ? "%" : "%4");
    case 5: return encode(box.root) + "%2Fmissing%2Fx.wav";
    case 6: return encode(box.root) + "%2F" + "caf%E9%C3%28.wav";
    case 7: return encode(box.root + "/d");  // a folder
    case 8: return encode(box.root + "/" + one_of(box.files));
    default: return encode(box.root + "/" + safe_name());
  }
}

Json random_json(int depth) {
  // From depth 3 on only cases 0..5 (scalars) can be drawn, which bounds nesting. Arrays get 0..13
  // items, and objects get 0..3 keys, where a repeated key overwrites.
  switch (pick(depth > 2 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return chance(50);
    case 2: return static_cast<std::int64_t>(rng());
    // rng() % 2001 - 1000 spans -1000..1000, so the value runs from -10.00 to 10.00 in steps of
    // 0.01.
    case 3: return static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000) / 100.0;
    case 4: return utf8_lossy(random_bytes(16));
    case 5: return random_ascii(16);
    case 6: {
      Json a = Json::array();
      for (std::uint64_t i = pick(14); i > 0; --i) a.push_back(random_json(depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (std::uint64_t i = pick(4); i > 0; --i) o[one_of(kKeys)] = random_json(depth + 1);
      return o;
    }
  }
}

// A settings text: valid JSON, JSON cut short, or noise.
std::string settings_text() {
  switch (pick(5)) {
    case 0: return " " + random_json(0).dump() + "\n";
    case 1: { std::string t = random_json(0).dump(); return t.substr(0, pick(t.size() + 1)); }
    case 2: return utf8_lossy(random_bytes(30));
    // 1..300 unclosed brackets test deep, unterminated nesting.
    case 3: return std::string(pick(300) + 1, '[');
    default: return random_json(0).dump(2);
  }
}

Json value_for(const std::string& key, const Sandbox& box) {
  // In 8% of cases the value has no link to its key at all.
  if (chance(8)) return random_json(1);
  if (key == "json") return settings_text();
  if (key == "paths") {
    Json a = Json::array();
    for (std::uint64_t i = pick(14); i > 0; --i) a.push_back(utf8_lossy(read_path(box)));
    return a;
  }
  // pick(600) - 100 spans -100..499, giving -1.00..4.99, so many factors fall outside 0.85..2.0
  // and test the zoom limit.
  if (key == "factor") return static_cast<double>(static_cast<std::int64_t>(pick(600)) - 100) / 100.0;
  if (key == "kind") return one_of(std::vector<std::string>{"wav", "WAV", "project", "", "mp3"});
  if (key == "dir") return chance(20) ? Json(nullptr) : Json(utf8_lossy(read_path(box)));
  if (key == "url") {
    // The length-26 string keeps a zero byte after the 25-character link.
    return one_of(std::vector<std::string>{"https://corvessa.example", "https://www.corvessa.example/x?y#z",
                                           "mailto:support@corvessa.example?subject=x", "http://corvessa.example",
                                           "https://corvessa.example.evil", "https://u@corvessa.example",
                                           std::string("https://corvessa.example/\0", 26), random_ascii(30)});
  }
  return utf8_lossy(read_path(box));
}

// Stands in for a raw request body. If fail_with_ is set, it writes half the bytes and reports
// that error.
class FuzzBody : public RawBody {
 public:
  FuzzBody(std::string bytes, int fail_with, std::deque<std::function<void()>>& later)
      : bytes_(std::move(bytes)), fail_with_(fail_with), later_(later) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void write_to(int fd, std::function<void(int)> done) override {
    // The closure captures this, so the body must stay alive until the queued run is drained.
    auto run = [this, fd, done = std::move(done)] {
      std::size_t n = fail_with_ ? bytes_.size() / 2 : bytes_.size();
      const ssize_t w = n ? ::write(fd, bytes_.data(), n) : 0;
      // Reports fail_with_ whatever the write did. Otherwise it reports 0 on a full write and
      // errno on a short or failed one. For example, 600 bytes with EIO writes 300 and reports
      // EIO.
      done(fail_with_ ? fail_with_ : (w == static_cast<ssize_t>(n) ? 0 : errno));
    };
    // Half the writes finish inside write_to and half finish later from the queue, so both orders
    // are tested.
    if (chance(50)) {
      run();
    } else {
      later_.push_back(run);
    }
  }

 private:
  std::string bytes_;
  int fail_with_;
  std::deque<std::function<void()>>& later_;
};

// Stands in for the platform layer. Most calls return an error about one time in ten, and
// show_panel and show_items always answer through `later`.
class FuzzShell : public Shell {
 public:
  std::deque<std::function<void()>>& later;
  const Sandbox& box;
  bool zoom_ok = true;
  explicit FuzzShell(std::deque<std::function<void()>>& l, const Sandbox& b) : later(l), box(b) {}

  std::optional<std::string> emit(const std::string&, const Json&) override { return std::nullopt; }
  std::optional<std::string> set_title(const std::string&) override {
    return chance(10) ? std::optional<std::string>("no window") : std::nullopt;
  }
  std::optional<std::string> set_zoom(double factor) override {
    // This runs before the random refusal, so an out-of-range factor counts even when the zoom is
    // then refused. Main fails the run on it.
    if (factor < 0.85 || factor > 2.0) zoom_ok = false;
    return chance(10) ? std::optional<std::string>(kZoomError) : std::nullopt;
  }
  std::optional<std::string> install_menu_bar(const MenuBar&) override {
    return chance(10) ? std::optional<std::string>(kMenuError) : std::nullopt;
  }
  void exit(int) override {}
  void show_panel(const PanelRequest&, std::function<void(PanelResult)> done) override {
    PanelResult result;
    if (chance(75)) {
      result.emplace();
      // pick(4) plus 0 or 1 gives 0..4 paths when the panel returns a result. No result is drawn
      // 25% of the time.
      for (std::uint64_t i = pick(4) + (chance(70) ? 1 : 0); i > 0; --i) {
        switch (pick(5)) {
          case 0: result->push_back("file://" + encode(box.root + "/" + one_of(box.files))); break;
          case 1: result->push_back(random_bytes(12)); break;
          case 2: result->push_back(box.root + "/" + safe_name()); break;
          default: result->push_back(box.root + "/" + one_of(box.files));
        }
      }
    }
    later.push_back([done = std::move(done), result] { done(result); });
  }
  std::optional<std::string> spawn(const std::vector<std::string>& argv) override {
    for (const auto& a : argv) {
      // Stops the whole run at once, since no per-call check would catch this.
      if (a.find('\0') != std::string::npos) std::abort();  // a zero byte reached the system
    }
    return chance(10) ? std::optional<std::string>(kSpawnError) : std::nullopt;
  }
  void show_items(const std::vector<std::string>&, std::function<void(bool)> done) override {
    const bool shown = chance(50);
    later.push_back([done = std::move(done), shown] { done(shown); });
  }
};

bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Must match to the end. For example, kSpawnError, "... (os error 2)", matches.
const std::regex kSystemError(".+ \\(os error [0-9]+\\)$");

bool system_text(const std::string& s) { return std::regex_match(s, kSystemError); }

// Accepts the lead followed by a system error or kZeroByteInPath. For example, "Could not open /x:
// " followed by "Permission denied (os error 13)".
bool lead_then_error(const std::string& message, const std::string& lead) {
  if (!starts_with(message, lead)) return false;
  const std::string rest = message.substr(lead.size());
  return system_text(rest) || rest == kZeroByteInPath;
}

// Whether `answer` is one the table allows for this call.
bool answer_allowed(const Call& call, const Answer& answer, std::string& why) {
  const std::string& name = call.name;
  // dump may throw, and the message says why.
  if (const auto* j = std::get_if<Json>(&answer)) {
    try {
      (void)j->dump();
    } catch (const std::exception& e) {
      why = std::string("answer is not valid JSON text: ") + e.what();
      return false;
    }
  }
  if (const auto* e = std::get_if<ErrorAnswer>(&answer)) {
    const std::string& m = e->message;
    // Any command except write_file may reject its arguments this way. The other error texts each
    // belong to one command, and any other error falls through to the failure below.
    if (starts_with(m, "invalid args for command " + name + ": ") && name != "write_file") return true;
    if (name == "settings_set") return system_text(m) || m.rfind("parse error at line ", 0) == 0;
    if (name == "set_recents") return m == kMenuError;
    if (name == "set_zoom") return m == kZoomError;
    if (name == "open_link") return m == "Only Corvessa links can be opened." || m == kZeroByteInArgument || m == kSpawnError;
    if (name == "read_file") {
      const Json* args = std::get_if<Json>(&call.body);
      return args && args->is_object() && args->contains("path") && (*args)["path"].is_string() &&
             lead_then_error(m, "Could not open " + (*args)["path"].get<std::string>() + ": ");
    }
    if (name == "write_file") {
      return m == "No file data received." || m == "No save location was chosen." ||
             (starts_with(m, "Could not save /") &&
              (system_text(m) || (m.size() > std::strlen(kZeroByteInPath) &&
                                  m.compare(m.size() - std::strlen(kZeroByteInPath), std::string::npos, kZeroByteInPath) == 0)));
    }
    why = "error text outside the table: " + m;
    return false;
  }
  if (const auto* f = std::get_if<FileAnswer>(&answer)) {
    struct stat st {};
    const Json* args = std::get_if<Json>(&call.body);
    // A raw file answer is allowed only from read_file. Its descriptor must sit at offset 0 with a
    // size equal to the file's, and its failure lead must name the requested path.
    const bool ok = name == "read_file" && ::fstat(f->fd(), &st) == 0 &&
                    static_cast<std::uint64_t>(st.st_size) == f->size() && ::lseek(f->fd(), 0, SEEK_CUR) == 0 &&
                    args != nullptr && f->failure_lead() == "Could not open " + args->value("path", std::string()) + ": ";
    if (!ok) why = "raw bytes that do not match their file";
    return ok;
  }
  // Only Json can remain here, because both other alternatives have returned above.
  const Json& v = std::get<Json>(answer);
  bool ok = false;
  if (name == "settings_get") ok = v.is_string();
  if (name == "file_exists") ok = v.is_boolean();
  if (name == "app_info") ok = v.is_object() && v.size() == 5;
  if (name == "settings_set" || name == "set_recents" || name == "reveal" || name == "open_link" ||
      name == "set_title" || name == "set_zoom" || name == "quit_app") {
    ok = v.is_null();
  }
  if (name == "pick_audio") {
    ok = v.is_array();
    for (const Json& p : v) ok = ok && p.is_string() && starts_with(p.get<std::string>(), "/");
  }
  if (name == "pick_project" || name == "pick_save" || name == "write_file") {
    ok = v.is_null() || (v.is_string() && starts_with(v.get<std::string>(), "/"));
    // For write_file this overrides the line above: null fails, and a string passes even without a
    // leading "/".
    if (name == "write_file") ok = v.is_string();
  }
  if (!ok) why = "unexpected value " + v.dump();
  return ok;
}

int open_fds() {
  int n = 0;
  // Counted the same way before and after the run, so only a change in the count matters.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 100000;
  std::uint64_t seed = 20261215;
  // Flags are read in pairs. An unknown flag is skipped with its value, and a trailing flag with
  // no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  rng.seed(seed);

  char pattern[] = "/tmp/tavrel-fuzz-XXXXXX";
  // mkdtemp rewrites the X's in place, so pattern becomes the sandbox root. If it fails, the exit
  // code is 2.
  if (::mkdtemp(pattern) == nullptr) return 2;
  // "set.tavrel" is never created and "broken.mp3" points at a missing file, so these names test
  // missing files.
  Sandbox box{pattern, {"song.mp3", "empty.wav", "set.tavrel", "d", "link.mp3", "broken.mp3", "ro.tavrel"}};
  ::setenv("HOME", box.root.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  // Relative paths such as read_path's "relative/..." resolve inside the sandbox.
  fs::current_path(box.root);
  auto reset_sandbox = [&] {
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(box.root, ignored)) fs::remove_all(e.path(), ignored);
    { std::FILE* f = std::fopen((box.root + "/song.mp3").c_str(), "wb"); std::fputs("ID3 song", f); std::fclose(f); }
    { std::FILE* f = std::fopen((box.root + "/empty.wav").c_str(), "wb"); std::fclose(f); }
    { std::FILE* f = std::fopen((box.root + "/ro.tavrel").c_str(), "wb"); std::fputs("{}", f); std::fclose(f); }
    ::chmod((box.root + "/ro.tavrel").c_str(), 0444);
    // ro.tavrel is read-only (0444) so that writes to it fail, unless the process runs as root.
    fs::create_directory(box.root + "/d", ignored);
    fs::create_symlink(box.root + "/song.mp3", box.root + "/link.mp3", ignored);
    fs::create_symlink(box.root + "/gone.mp3", box.root + "/broken.mp3", ignored);
  };
  reset_sandbox();

  // Shared by FuzzShell and every FuzzBody. It is drained on some steps and fully after the loop,
  // so every deferred answer runs before the owed check.
  std::deque<std::function<void()>> later;
  FuzzShell shell(later, box);
  Recents recents;
  Host host{shell, recents};

  const int fds_before = open_fds();
  std::map<std::string, long> per_command, per_command_errors;
  // Holds each handled call's index and its answer counter, which is checked only after the final
  // drain because answers may arrive late.
  std::vector<std::pair<long, std::shared_ptr<int>>> owed;
  long handled = 0, unhandled = 0, errors = 0, values = 0, raw = 0, failures = 0, menu_events = 0;
  const auto started = std::chrono::steady_clock::now();

  for (long i = 0; i < calls; ++i) {
    // A reset every 5000 calls keeps written files from piling up and restores the fixed files.
    if (i % 5000 == 0) reset_sandbox();
    Call call;
    call.name = chance(85) ? one_of(kCommands) : adversarial_name();
    if (call.name == "write_file" ? chance(85) : chance(5)) {
      const int fail_with = chance(10) ? (chance(50) ? EIO : ENOSPC) : 0;
      call.body = std::make_shared<FuzzBody>(random_bytes(chance(5) ? 70000 : 600), fail_with, later);
    } else if (chance(85)) {
      Json args = Json::object();
      const auto own = kOwnKeys.find(call.name);
      for (const auto& key : kKeys) {
        const bool declared = own != kOwnKeys.end() && own->second.find(key) != std::string::npos;
        if (chance(declared ? 92 : 25)) args[key] = value_for(key, box);
      }
      if (chance(10)) args[random_ascii(6)] = random_json(1);
      call.body = args;
    } else {
      call.body = random_json(0);
    }
    if (chance(80)) call.headers["x-path"] = x_path(box);
    if (chance(5)) call.headers["x-other"] = random_ascii(10);

    // Shared with the callback, which may run after this step ends. The copy is kept because call
    // is moved into handle_invoke.
    auto answered = std::make_shared<int>(0);
    const Call copy = call;
    const bool known = handle_invoke(host, std::move(call), [&, i, answered, copy](Answer a) {
      std::string why;
      // A second answer is reported even when its content is allowed.
      if (++*answered > 1) {
        why = "answered twice";
      } else if (!answer_allowed(copy, a, why)) {
        // why says what was wrong
      } else {
        why.clear();
      }
      if (!why.empty()) {
        ++failures;
        std::fprintf(stderr, "call %ld (%s): %s\n", i, copy.name.c_str(), why.c_str());
      }
      if (std::holds_alternative<ErrorAnswer>(a)) {
        ++errors;
        ++per_command_errors[copy.name];
      } else if (std::holds_alternative<FileAnswer>(a)) {
        ++raw;
      } else {
        ++values;
      }
    });
    // On about 40% of steps the queue is left full, so answers from several calls overlap.
    if (chance(60)) {
      while (!later.empty()) {
        auto next = std::move(later.front());
        later.pop_front();
        next();
      }
    }
    if (chance(3)) {
      ++menu_events;
      handle_menu_event(host, chance(50) ? "crvs-recent-" + random_ascii(3) : "crvs-" + random_ascii(8));
    }
    // The table membership of the generated name is what handle_invoke's return must equal.
    const bool in_table = std::find(kCommands.begin(), kCommands.end(), copy.name) != kCommands.end();
    if (known != in_table) {
      ++failures;
      std::fprintf(stderr, "call %ld: %s %s\n", i, known ? "handled a name outside the table:" : "did not handle",
                   utf8_lossy(copy.name).c_str());
    }
    if (known) {
      ++handled;
      ++per_command[copy.name];
      owed.push_back({i, answered});
    } else {
      ++unhandled;
      // An unhandled name must never reach the callback, not even later. This check sees only
      // answers that arrived so far.
      if (*answered != 0) {
        ++failures;
        std::fprintf(stderr, "call %ld: answered a name outside the table\n", i);
      }
    }
  }
  while (!later.empty()) {
    auto next = std::move(later.front());
    later.pop_front();
    next();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const auto& [index, answered] : owed) {
    // A count of 0 means the call was never answered, and more than 1 means it was answered twice.
    if (*answered != 1) {
      ++failures;
      std::fprintf(stderr, "call %ld: answered %d times\n", index, *answered);
    }
  }
  if (!shell.zoom_ok) {
    ++failures;
    std::fprintf(stderr, "a zoom outside 0.85..2 reached the shell\n");
  }
  const int fds_after = open_fds();
  if (fds_after != fds_before) {
    ++failures;
    std::fprintf(stderr, "open descriptors: %d before, %d after\n", fds_before, fds_after);
  }
  std::error_code ignored;
  // Leaving the sandbox before deleting it keeps the working directory valid.
  fs::current_path("/");
  fs::remove_all(box.root, ignored);

  std::printf("seed %llu: %ld calls in %.1f s (%ld handled, %ld outside the table), %ld menu events\n",
              static_cast<unsigned long long>(seed), calls, seconds, handled, unhandled, menu_events);
  std::printf("answers: %ld values, %ld raw files, %ld errors; failures: %ld; descriptors %d -> %d\n", values, raw,
              errors, failures, fds_before, fds_after);
  for (const auto& [name, n] : per_command) {
    std::printf("  %-13s %6ld calls, %6ld errors\n", name.c_str(), n, per_command_errors[name]);
  }
  // The exit code is 1 if any check failed and 0 otherwise.
  return failures == 0 ? 0 : 1;
}
