/*
 * Exercises the command dispatcher through a HostTest fixture that collects answers and drives a
 * fake shell. Each test calls invoke or invoke_raw with a command name, JSON arguments or a raw
 * body, and headers, then reads the result with value_of, error_of or bytes_of. It then checks
 * what was left in the home folder, in the recents store and in the fake shell's recorded calls.
 * Parameterised suites cover name matching, JSON parse errors, header decoding, argument errors
 * and exceptions raised inside shell methods. File-manager requests stay pending until
 * finish_show, and a deferred body holds its write until finish.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <system_error>

#include "fake_shell.hpp"
#include "text.hpp"

namespace tavrel {
namespace {

using namespace tavrel::testing;
namespace fs = std::filesystem;

using Commands = HostTest;

// The page's encodeURIComponent.
std::string encode_component(const std::string& text) {
  // Each byte outside the kept set becomes a percent sign and two upper-case hex digits. For
  // example, a space (0x20) gives "%20", and the byte 0xC3 gives high nibble 12 ('C') and low
  // nibble 3, so "%C3".
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching std::isalnum as negative
    // values, and it gives a shift and mask that stay within 0 to 15.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Each parameter is a name that must not reach any handler.
class UnknownCommand : public HostTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnknownCommand, IsNotHandledAndNotAnswered) {
  // handle_invoke must return false, and the answer callback must never run, so no reply at all
  // goes back for a name it does not know.
  EXPECT_FALSE(handle_invoke(host, {GetParam(), Json::object(), {}}, [this](Answer a) { answers.push_back(std::move(a)); }));
  EXPECT_TRUE(answers.empty());
}

// Near misses differ only in case, separator or a trailing space. The last two are known names
// followed by a zero byte, with their lengths given explicitly so the zero is kept. They show that
// names are compared over their full length, not as C strings.
INSTANTIATE_TEST_SUITE_P(Names, UnknownCommand,
                         ::testing::Values("", "Settings_get", "SETTINGS_GET", "settings-get", "read_files", "quit",
                                           "plugin:dialog|open", "settings_get ", std::string("app_info\0x", 10),
                                           std::string("settings_get\0", 13)));

// With no settings file, the answer is the text "{}" rather than an error, and the call still
// creates the configuration folder.
TEST_F(Commands, SettingsGetBeforeAnySetAnswersBracesAndMakesTheFolder) {
  EXPECT_EQ(value_of(invoke("settings_get", nullptr)), "{}");
  EXPECT_TRUE(fs::is_directory(home + "/.config/Corvessa/Tavrel"));
}

// The stored file and the later answer must both match the input byte for byte: its whitespace,
// key order and non-ASCII path are not reformatted.
TEST_F(Commands, SettingsRoundTripVerbatim) {
  const std::string text = "{\n  \"theme\": 2,\n  \"zoom\": 1.25, \"recent\": [\"/caf\xC3\xA9.tavrel\"]\n}";
  EXPECT_TRUE(value_of(invoke("settings_set", {{"json", text}})).is_null());
  EXPECT_EQ(read(home + "/.config/Corvessa/Tavrel/settings.json"), text);
  EXPECT_EQ(value_of(invoke("settings_get")), text);
}

// Any single JSON value is accepted, not only an object, and its surrounding blanks are kept as
// sent.
TEST_F(Commands, SettingsSetWritesALoneNumberWithItsBlanks) {
  EXPECT_TRUE(value_of(invoke("settings_set", {{"json", " \t42\r\n "}})).is_null());
  EXPECT_EQ(value_of(invoke("settings_get")), " \t42\r\n ");
}

struct BadJsonCase {
  std::string text;
  // Tests check this only as a prefix of the error message, so later wording after it is free.
  const char* start;  // what the message says after "parse error at "
};

// Prints only the input text, so failing cases are named by the JSON that was sent.
void PrintTo(const BadJsonCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class SettingsSetRejects : public HostTest, public ::testing::WithParamInterface<BadJsonCase> {};

TEST_P(SettingsSetRejects, WithTheReadersMessageAndLeavesTheFile) {
  // Stores a known good file first, so the last check can prove that a rejected text leaves it
  // untouched.
  EXPECT_TRUE(value_of(invoke("settings_set", {{"json", "{\"theme\":1}"}})).is_null());
  const std::string message = error_of(invoke("settings_set", {{"json", GetParam().text}}));
  // rfind at position 0 returning 0 is a starts-with test: the message must begin with the
  // reader's line and column.
  EXPECT_EQ(message.rfind("parse error at " + std::string(GetParam().start), 0), 0u) << message;
  // The JSON library's own exception tag must be stripped from what the page sees.
  EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  EXPECT_EQ(value_of(invoke("settings_get")), "{\"theme\":1}");
}

// Columns count from 1 and may point one past the input. For example, "[1, 2" has five characters
// and fails at column 6. Cases built with an explicit length keep an embedded zero byte, which
// must be reported at its own column instead of ending the text. "{}\0garbage" fails at column 3,
// where the zero byte sits. Three leading bytes before "{}" still fail at column 1. Numbers too
// large for a double are refused, and their text is quoted.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsSetRejects,
                         ::testing::Values(BadJsonCase{"[1, 2", "line 1, column 6:"},
                                           BadJsonCase{"{\"a\":1}\n x", "line 2, column 2:"},
                                           BadJsonCase{"", "line 1, column 1:"},
                                           BadJsonCase{"\v1", "line 1, column 1:"},
                                           BadJsonCase{"{\"a\":1} {}", "line 1, column 9:"},
                                           BadJsonCase{"\xEF\xBB\xBF{}", "line 1, column 1:"},
                                           BadJsonCase{"\xEF\xBB\xBF", "line 1, column 1:"},
                                           BadJsonCase{{"{}\0garbage", 10}, "line 1, column 3:"},
                                           BadJsonCase{{"{\"a\":\n 12}\0x", 12}, "line 2, column 5:"},
                                           BadJsonCase{{"{}\0", 3}, "line 1, column 3:"},
                                           BadJsonCase{{"\"a\0b\"", 5}, "line 1, column 3:"},
                                           BadJsonCase{"[1e999]", "line 1, column 6: number overflow parsing '1e999'"},
                                           BadJsonCase{"{\"zoom\": 1,\n \"x\": -1e999 }",
                                                       "line 2, column 12: number overflow parsing '-1e999'"},
                                           BadJsonCase{"1E400", "line 1, column 5: number overflow parsing '1E400'"}));

// A file whose bytes are not valid UTF-8 is answered as "{}" instead of as an error.
TEST_F(Commands, SettingsGetFallsBackForTextThatIsNotUtf8) {
  fs::create_directories(home + "/.config/Corvessa/Tavrel");
  write(home + "/.config/Corvessa/Tavrel/settings.json", "{\"x\":\"\xFF\"}");
  EXPECT_EQ(value_of(invoke("settings_get")), "{}");
}

TEST_F(Commands, SettingsSetAnswersTheSystemErrorAlone) {
  // A folder standing where settings.json should be forces the write to fail. The answer is the
  // bare OS message, with no lead text in front of it.
  fs::create_directories(home + "/.config/Corvessa/Tavrel/settings.json");
  EXPECT_EQ(error_of(invoke("settings_set", {{"json", "{}"}})), "Is a directory (os error 21)");
}

// The Open Recent submenu is taken as the third child of the File menu. If there is no File menu,
// out_of_range is thrown and the test fails.
const MenuEntry& open_recent(const MenuBar& bar) {
  for (const auto& s : bar.submenus) {
    if (s.label == "File") return s.children.at(2);
  }
  throw std::out_of_range("no File menu");
}

// The list is cut to its first ten paths. The menu then holds those ten entries plus two more, the
// last being the clear item. Each entry is labelled with the file name only, not the full path.
TEST_F(Commands, SetRecentsKeepsTheFirstTenAndInstallsTheMenu) {
  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back("/sets/" + std::to_string(i) + ".tavrel");
  EXPECT_TRUE(value_of(invoke("set_recents", {{"paths", twelve}})).is_null());
  const std::vector<std::string> kept = recents.get();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), "/sets/0.tavrel");
  EXPECT_EQ(kept.back(), "/sets/9.tavrel");
  ASSERT_EQ(shell.menu_bars.size(), 1u);
  const MenuEntry& menu = open_recent(shell.menu_bars[0]);
  EXPECT_EQ(menu.id, "crvs-recent-menu");
  ASSERT_EQ(menu.children.size(), 12u);
  EXPECT_EQ(menu.children[9].label, "9.tavrel");
  EXPECT_EQ(menu.children[11].id, "crvs-recent-clear");
}

// Duplicates are stored as given. An empty list stores nothing, yet it still installs a menu,
// whose first child is the empty placeholder.
TEST_F(Commands, SetRecentsKeepsDuplicatesAndAnEmptyListEmpties) {
  EXPECT_TRUE(value_of(invoke("set_recents", {{"paths", {"/a.tavrel", "/a.tavrel"}}})).is_null());
  EXPECT_EQ(recents.get(), (std::vector<std::string>{"/a.tavrel", "/a.tavrel"}));
  EXPECT_TRUE(value_of(invoke("set_recents", {{"paths", Json::array()}})).is_null());
  EXPECT_TRUE(recents.get().empty());
  ASSERT_EQ(shell.menu_bars.size(), 2u);
  EXPECT_EQ(open_recent(shell.menu_bars[1]).children.at(0).label, "No recent mixes");
}

// The list is stored before the menu bar is installed. A refused install is answered with the
// shell's message, while the new list stays and no menu bar is recorded.
TEST_F(Commands, SetRecentsKeepsTheNewListWhenTheMenuIsRefused) {
  recents.set({"/old.tavrel"});
  shell.menu_error = "menu bar refused";
  EXPECT_EQ(error_of(invoke("set_recents", {{"paths", {"/a.tavrel", "/b.tavrel"}}})), "menu bar refused");
  EXPECT_EQ(recents.get(), (std::vector<std::string>{"/a.tavrel", "/b.tavrel"}));
  EXPECT_TRUE(shell.menu_bars.empty());
}

// Arguments are checked before anything is stored, so a list with a number in it leaves the old
// list in place.
TEST_F(Commands, SetRecentsRefusesAListWithANonText) {
  recents.set({"/old.tavrel"});
  const std::string message = error_of(invoke("set_recents", {{"paths", {"/a.tavrel", 3}}}));
  EXPECT_NE(message.find("paths"), std::string::npos);
  EXPECT_EQ(recents.get(), std::vector<std::string>{"/old.tavrel"});
}

TEST_F(Commands, ReadFileAnswersTheWholeFile) {
  std::string bytes = "RIFF";
  // 70000 bytes pass 64 KiB, and i % 251 cycles through byte values including zero, so the read is
  // neither cut at one buffer nor stopped at a zero byte.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 251);
  write(path("song.wav"), bytes);
  write(path("empty.wav"), "");
  EXPECT_EQ(bytes_of(invoke("read_file", {{"path", path("song.wav")}})), bytes);
  EXPECT_EQ(bytes_of(invoke("read_file", {{"path", path("empty.wav")}})), "");
  // Device and /proc files report a size of zero, so only reading until end of file returns the
  // text of /proc/self/status.
  EXPECT_EQ(bytes_of(invoke("read_file", {{"path", "/dev/null"}})), "");
  EXPECT_EQ(bytes_of(invoke("read_file", {{"path", "/proc/self/status"}})).rfind("Name:", 0), 0u);
}

// A read that fails once the descriptor has been handed on answers as a failed open does.
TEST_F(Commands, ReadFileHandsOnWhatAFailedReadAnswers) {
  write(path("song one.wav"), "RIFF");
  // The second path names a file that opens but whose read fails. Both answers must be a
  // FileAnswer with the same lead text, so any later read failure is reported as an open failure
  // of that path.
  for (const std::string& p : {path("song one.wav"), std::string("/proc/self/mem")}) {
    const Answer a = invoke("read_file", {{"path", p}});
    const auto* f = std::get_if<FileAnswer>(&a);
    ASSERT_NE(f, nullptr) << p;
    EXPECT_EQ(f->failure_lead(), "Could not open " + p + ": ");
  }
}

TEST_F(Commands, ReadFileFailuresCarryThePathAsGiven) {
  fs::create_directory(path("folder"));
  // The path in each message is the one sent, not a normalised form: "missing/../x.mp3" stays as
  // written. A path with a zero byte gets the kZeroByteInPath text in place of an OS message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path("missing.mp3"), "No such file or directory (os error 2)"},
      {path("folder"), "Is a directory (os error 21)"},
      {path("missing/../x.mp3"), "No such file or directory (os error 2)"},
      {std::string("/etc/\0passwd", 12), kZeroByteInPath}};
  for (const auto& [p, system] : cases) {
    EXPECT_EQ(error_of(invoke("read_file", {{"path", p}})), "Could not open " + p + ": " + system);
  }
}

struct HeaderCase {
  std::string header;    // appended to the encoded home folder
  std::string relative;  // the file written under home
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.header); }

class WriteFileHeader : public HostTest, public ::testing::WithParamInterface<HeaderCase> {};

// The home folder is percent-encoded first so that only the suffix under test varies. The answer
// must be the decoded path, and the body must land in that file.
TEST_P(WriteFileHeader, DecodesThePathAndAnswersIt) {
  const std::string header = encode_component(home) + GetParam().header;
  const Answer a = invoke_raw("write_file", std::make_shared<BytesBody>("mix bytes"), {{"x-path", header}});
  const std::string written = home + GetParam().relative;
  EXPECT_EQ(value_of(a), written);
  EXPECT_EQ(read(written), "mix bytes");
}

// A percent sign not followed by two hex digits is kept literally. So "%%41" gives "%A", a
// trailing "%" or "%4" stays, and "%zz" stays. An escape that does not form valid UTF-8 is
// replaced by the bytes listed. Unencoded text, a raw tab and "." segments pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileHeader,
    ::testing::Values(HeaderCase{encode_component("/Friday Set — Käse.tavrel"), "/Friday Set — Käse.tavrel"},
                      HeaderCase{"%2F%%41", "/%A"}, HeaderCase{"%2Fmix%", "/mix%"}, HeaderCase{"%2Fmix%4", "/mix%4"},
                      HeaderCase{"%2Fa%zz", "/a%zz"}, HeaderCase{"%2Fcaf%E9.wav", "/caf\xEF\xBF\xBD.wav"},
                      HeaderCase{"/plain name.wav", "/plain name.wav"}, HeaderCase{"%2Ftab\there", "/tab\there"},
                      HeaderCase{"%2F.%2Fup.wav", "/./up.wav"}));

TEST_F(Commands, WriteFileWithoutAnAbsolutePathWritesNothing) {
  // With the working folder set to home, any relative write would land there, so the final
  // emptiness check catches it.
  fs::current_path(home);
  // The cases are: no header, an empty value, relative names (one reached only after decoding), a
  // lone "%", and a header under another name. Raw non-ASCII bytes and a line break are refused
  // even though those paths start with a slash.
  const std::vector<std::map<std::string, std::string>> headers = {
      {}, {{"x-path", ""}}, {{"x-path", "mix.wav"}}, {{"x-path", "%6Dix.wav"}},
      {{"x-path", "/caf\xC3\xA9.wav"}}, {{"x-path", "/a\nb"}}, {{"x-path", "%"}}, {{"x-other", "%2Fa.wav"}}};
  for (const auto& h : headers) {
    EXPECT_EQ(error_of(invoke_raw("write_file", std::make_shared<BytesBody>("x"), h)), "No save location was chosen.");
  }
  EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(Commands, WriteFileWithNamedArgumentsAnswersNoFileData) {
  const std::string target = path("a.wav");
  // A JSON body counts as no file data. The second call has no header at all and still gets this
  // message, so the data check comes before the location check.
  EXPECT_EQ(error_of(invoke("write_file", {{"bytes", "x"}}, {{"x-path", encode_component(target)}})), "No file data received.");
  EXPECT_EQ(error_of(invoke("write_file", nullptr, {})), "No file data received.");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Commands, WriteFileWithAZeroByteWritesNothing) {
  // "%00" decodes to a zero byte. The message shows the decoded path with that byte in it, and no
  // file is created.
  const Answer a = invoke_raw("write_file", std::make_shared<BytesBody>("x"), {{"x-path", encode_component(home) + "%2Fa%00b"}});
  EXPECT_EQ(error_of(a), "Could not save " + home + std::string("/a\0b", 4) + ": " + kZeroByteInPath);
  EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(Commands, WriteFileIntoAMissingFolder) {
  const std::string target = path("no/such/folder/mix.wav");
  EXPECT_EQ(error_of(invoke_raw("write_file", std::make_shared<BytesBody>("x"), {{"x-path", encode_component(target)}})),
            "Could not save " + target + ": No such file or directory (os error 2)");
}

TEST_F(Commands, WriteFileAnswersOnlyOnceTheBytesHaveArrived) {
  const std::string target = path("set.tavrel");
  write(target, "old");
  // The second argument makes the body deferred: its bytes arrive only when finish is called.
  auto body = std::make_shared<BytesBody>("new project", true);
  // start must accept the command and begin reading the body without answering yet.
  ASSERT_TRUE(start({"write_file", std::shared_ptr<RawBody>(body), {{"x-path", encode_component(target)}}}));
  EXPECT_TRUE(body->started());
  EXPECT_TRUE(answers.empty());
  // Until the bytes arrive, the old content is still on disk.
  EXPECT_EQ(read(target), "old");
  body->finish();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(value_of(answers[0]), target);
  EXPECT_EQ(read(target), "new project");
  // Exactly one entry in home means the write left no temporary or partial file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
}

TEST_F(Commands, WriteFileOfNoBytesMakesAnEmptyFile) {
  const std::string target = path("empty.wav");
  write(target, "something");
  // An empty body truncates the existing file to zero bytes rather than leaving it as it was.
  EXPECT_EQ(value_of(invoke_raw("write_file", std::make_shared<BytesBody>(""), {{"x-path", encode_component(target)}})), target);
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(Commands, FileExistsOnlyForRegularFilesFollowingLinks) {
  write(path("song.mp3"), "x");
  fs::create_directory(path("folder"));
  fs::create_symlink(path("song.mp3"), path("link.mp3"));
  fs::create_symlink(path("gone.mp3"), path("broken.mp3"));
  // Only regular files count, and links are followed: a working link is true, while a broken one,
  // a folder or a device is false. A trailing zero byte gives false instead of an error.
  const std::vector<std::pair<std::string, bool>> cases = {
      {path("song.mp3"), true},     {path("link.mp3"), true}, {path("folder"), false},
      {path("broken.mp3"), false},  {path("missing"), false}, {"/dev/null", false},
      {std::string(path("song.mp3")) + std::string("\0", 1), false}};
  for (const auto& [p, exists] : cases) EXPECT_EQ(value_of(invoke("file_exists", {{"path", p}})), exists) << p;
}

TEST_F(Commands, RevealAnswersAtOnceAndOpensTheFolderOnlyWhenNoFileManagerTookIt) {
  // The answer is null at once. The shell is asked to show a file URI, with the space
  // percent-encoded.
  EXPECT_TRUE(value_of(invoke("reveal", {{"path", "/home/dj/Mix 1.wav"}})).is_null());
  EXPECT_EQ(shell.shown_items, (std::vector<std::vector<std::string>>{{"file:///home/dj/Mix%201.wav"}}));
  EXPECT_TRUE(value_of(invoke("reveal", {{"path", "/top.wav"}})).is_null());
  // Both answered while the file manager has not yet said anything: nothing else started.
  EXPECT_TRUE(shell.spawned.empty());
  // The fake shell finishes pending show requests in order. The first reports success, so nothing
  // is spawned; the second, for "/top.wav", fails, so its parent "/" is opened instead.
  shell.finish_show(true);
  EXPECT_TRUE(shell.spawned.empty());
  shell.finish_show(false);
  EXPECT_EQ(shell.spawned, (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", "/"}}));
  // A failed fallback start is not recorded and does not change the answer, which was already
  // null.
  shell.spawn_error = "could not start";
  EXPECT_TRUE(value_of(invoke("reveal", {{"path", "/home/dj/Mix 1.wav"}})).is_null());
  shell.finish_show(false);
  EXPECT_EQ(shell.spawned.size(), 1u);
}

TEST_F(Commands, RevealStartsNothingForAZeroByte) {
  // A path with a zero byte is still answered null, but neither the file manager nor the fallback
  // is asked to do anything.
  EXPECT_TRUE(value_of(invoke("reveal", {{"path", std::string("/a\0b", 4)}})).is_null());
  EXPECT_TRUE(shell.shown_items.empty());
  EXPECT_TRUE(shell.spawned.empty());
}

TEST_F(Commands, OpenLinkAnswersNullOrTheRefusal) {
  // Only links to the app's own site are opened; the refused URL starts nothing. A failed start is
  // answered with the shell's error, and spawned holds only the first successful launch.
  EXPECT_TRUE(value_of(invoke("open_link", {{"url", "https://corvessa.example/help"}})).is_null());
  EXPECT_EQ(error_of(invoke("open_link", {{"url", "https://evil.test"}})), "Only Corvessa links can be opened.");
  shell.spawn_error = "Permission denied (os error 13)";
  EXPECT_EQ(error_of(invoke("open_link", {{"url", "https://corvessa.example"}})), "Permission denied (os error 13)");
  EXPECT_EQ(shell.spawned.size(), 1u);
}

TEST_F(Commands, AppInfoInItsOrder) {
  // The whole dump text is compared, so key order is part of the expected answer.
  EXPECT_EQ(value_of(invoke("app_info")).dump(),
            R"({"name":"CRVS Tavrel","short":"Tavrel","version":"1.1.0","build":"3","site":"https://corvessa.example"})");
}

TEST_F(Commands, SetTitleIgnoresFailures) {
  // A title failure still answers null, and the shell has recorded the attempt.
  shell.title_error = "no window";
  EXPECT_TRUE(value_of(invoke("set_title", {{"title", "CRVS Tavrel — Untitled Mix"}})).is_null());
  EXPECT_EQ(shell.titles, std::vector<std::string>{"CRVS Tavrel — Untitled Mix"});
}

TEST_F(Commands, SetZoomClamps) {
  // The factor is clamped to the range 0.85 to 2.0. So 0.5 and -1e300 become 0.85, 3 becomes 2.0,
  // and values in range pass as given.
  for (const Json& f : {Json(0.5), Json(3), Json(1.25), Json(1), Json(-1e300), Json(0.85), Json(2.0)}) {
    EXPECT_TRUE(value_of(invoke("set_zoom", {{"factor", f}})).is_null());
  }
  EXPECT_EQ(shell.zooms, (std::vector<double>{0.85, 2.0, 1.25, 1.0, 0.85, 0.85, 2.0}));
  shell.zoom_error = "web view gone";
  // Unlike set_title, a zoom failure is answered as an error.
  EXPECT_EQ(error_of(invoke("set_zoom", {{"factor", 1}})), "web view gone");
}

struct ArgumentCase {
  const char* command;
  Json args;
  const char* key;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.command); }

class ArgumentErrors : public HostTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The message must name both the command and the expected key. No shell call may happen, so
// validation runs before any work.
TEST_P(ArgumentErrors, NameTheCommandAndTheKeyAndRunNothing) {
  const std::string message = error_of(invoke(GetParam().command, GetParam().args));
  EXPECT_NE(message.find(GetParam().command), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().key), std::string::npos) << message;
  EXPECT_TRUE(shell.zooms.empty());
  EXPECT_TRUE(shell.titles.empty());
  EXPECT_TRUE(shell.menu_bars.empty());
  EXPECT_TRUE(shell.spawned.empty());
}

// Faults include a wrong value type, a missing key, a key in the wrong case, an array where an
// object is expected, and null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentErrors,
    ::testing::Values(ArgumentCase{"set_zoom", {{"factor", "1.5"}}, "factor"},
                      ArgumentCase{"set_zoom", Json::object(), "factor"},
                      ArgumentCase{"set_title", {{"title", 1}}, "title"},
                      ArgumentCase{"settings_set", {{"json", Json::object()}}, "json"},
                      ArgumentCase{"set_recents", {{"paths", "/a.tavrel"}}, "paths"},
                      ArgumentCase{"read_file", {{"Path", "/a"}}, "path"},
                      ArgumentCase{"file_exists", Json::array({"/a"}), "path"},
                      ArgumentCase{"reveal", {{"path", nullptr}}, "path"},
                      ArgumentCase{"open_link", {{"link", "https://corvessa.example"}}, "url"}));

TEST_F(Commands, RawBytesWhereNamedArgumentsAreExpected) {
  // A raw body sent to a command that takes named arguments is refused. The message names the
  // command and mentions raw input.
  const std::string message =
      error_of(invoke_raw("set_title", std::make_shared<BytesBody>("{\"title\":\"x\"}"), {}));
  EXPECT_NE(message.find("set_title"), std::string::npos);
  EXPECT_NE(message.find("raw"), std::string::npos);
  EXPECT_TRUE(shell.titles.empty());
}

TEST_F(Commands, UndeclaredMembersAreIgnored) {
  // Extra keys are ignored both by commands with arguments and by those without.
  EXPECT_TRUE(value_of(invoke("set_title", {{"title", "x"}, {"extra", {1, 2}}})).is_null());
  EXPECT_EQ(value_of(invoke("app_info", {{"anything", true}}))["name"], "CRVS Tavrel");
}

}  // namespace
}  // namespace tavrel

namespace tavrel {
namespace {

// Each case names a command, arguments that pass validation, and the shell method made to throw.
struct FaultCase {
  const char* command;
  Json args;
  const char* method;  // the shell method that throws
};

// The command and the method together identify each case, since two cases share show_panel.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.command << " / " << c.method; }

class CommandFault : public HostTest, public ::testing::WithParamInterface<FaultCase> {};

// What a command may meet on its way: memory running out, a JSON value of the wrong type, a
// system call failing inside the standard library, or something that is no exception class.
const std::vector<std::pair<const char*, std::function<void()>>> kFaults = {
    {"bad_alloc", [] { throw std::bad_alloc(); }},
    {"JSON type error", [] { (void)Json(1).get<std::string>(); }},
    {"system error", [] { throw std::system_error(ENOSYS, std::generic_category(), "random_device"); }},
    {"a thrown int", [] { throw 42; }},
};

// Each of the four faults is raised in turn from inside the named shell method. Every time, the
// answer must be an error whose message names the command.
TEST_P(CommandFault, IsAnsweredOnceWithAnErrorNamingTheCommand) {
  for (const auto& [kind, raise] : kFaults) {
    // raise is copied into its own capture because a structured binding cannot be captured by a
    // lambda before C++20. The hook ignores calls to every other method.
    shell.fault = [&, raise = raise](const char* method) {
      if (std::string_view(method) == GetParam().method) raise();
    };
    const std::string message = error_of(invoke(GetParam().command, GetParam().args));
    EXPECT_NE(message.find(GetParam().command), std::string::npos) << kind << ": " << message;
  }
}

// These commands reach the shell through different methods, including quit_app and the two file
// panels that no other test here calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFault,
    ::testing::Values(FaultCase{"set_title", {{"title", "x"}}, "set_title"},
                      FaultCase{"set_zoom", {{"factor", 1}}, "set_zoom"},
                      FaultCase{"set_recents", {{"paths", {"/a.tavrel"}}}, "install_menu_bar"},
                      FaultCase{"open_link", {{"url", "https://corvessa.example"}}, "spawn"},
                      FaultCase{"reveal", {{"path", "/m/a.wav"}}, "show_items"},
                      FaultCase{"quit_app", Json::object(), "exit"},
                      FaultCase{"pick_audio", Json::object(), "show_panel"},
                      FaultCase{"pick_save", {{"kind", "wav"}, {"name", "Mix.wav"}}, "show_panel"}));

}  // namespace
}  // namespace tavrel
