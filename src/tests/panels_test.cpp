/*
 * Tests the file-panel commands: the helpers force_extension and local_path directly, then
 * pick_audio, pick_project and pick_save through the HostTest fixture. In the fixture tests, start
 * issues a command and the fake shell records each panel request in shell.panels.
 * shell.close_panel then supplies the user's choice, either a list of paths or nullopt for cancel.
 * The command's reply appears in answers, read with value_of or error_of. Nothing is answered
 * while a panel is open, and several start calls in one test queue their answers in order. Folder
 * and file checks run against files the tests create under path(...).
 */
#include "panels.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_shell.hpp"

namespace tavrel {
namespace {

using namespace tavrel::testing;
namespace fs = std::filesystem;

// One parameter row: the path given, the extension to force (without its dot), and the path
// expected back.
struct ForceCase {
  const char* path;
  const char* ext;
  const char* forced;
};

// gtest prints a failing parameter through this overload, so a failure names the case by its input
// path alone.
void PrintTo(const ForceCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class ForceExtension : public ::testing::TestWithParam<ForceCase> {};

TEST_P(ForceExtension, ReplacesAnyOtherExtension) {
  EXPECT_EQ(force_extension(GetParam().path, GetParam().ext), GetParam().forced);
}

// An extension equal to ext ignoring case is kept ("Mix.WAV"). Any other last extension is
// replaced, so "archive.tar.gz" becomes "archive.tar.wav", and a name without one gains it. A
// leading dot does not start an extension, so ".mix" gains ".wav", while "..mix" has the extension
// ".mix" and becomes "..wav". Dots in folder names ("m.d") are ignored, a trailing slash is
// dropped, and "/m/.." and "/" come back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, ForceExtension,
                         ::testing::Values(ForceCase{"/m/Mix.WAV", "wav", "/m/Mix.WAV"},
                                           ForceCase{"/m/Mix.mp3", "wav", "/m/Mix.wav"},
                                           ForceCase{"/m/set", "wav", "/m/set.wav"},
                                           ForceCase{"/m/set.", "wav", "/m/set.wav"},
                                           ForceCase{"/m/archive.tar.gz", "wav", "/m/archive.tar.wav"},
                                           ForceCase{"/m/.mix", "wav", "/m/.mix.wav"},
                                           ForceCase{"/m/..mix", "wav", "/m/..wav"},
                                           ForceCase{"/m/Friday Set", "tavrel", "/m/Friday Set.tavrel"},
                                           ForceCase{"/m/Friday.Tavrel", "tavrel", "/m/Friday.Tavrel"},
                                           ForceCase{"/m.d/set", "tavrel", "/m.d/set.tavrel"},
                                           ForceCase{"/m/..", "wav", "/m/.."},
                                           ForceCase{"/", "wav", "/"},
                                           ForceCase{"/m/set/", "wav", "/m/set.wav"}));

// A plain absolute path is returned as is, and a file URI is percent-decoded and accepted with an
// empty host or "localhost". Other hosts, other schemes, relative paths and the empty string give
// nullopt. Bytes that are not valid UTF-8 become the replacement sequence.
TEST(LocalPath, TurnsFileUrisIntoPathsAndDropsTheRest) {
  EXPECT_EQ(local_path("/home/dj/a.mp3"), "/home/dj/a.mp3");
  EXPECT_EQ(local_path("file:///home/dj/Friday%20Set.wav"), "/home/dj/Friday Set.wav");
  EXPECT_EQ(local_path("file://localhost/x.wav"), "/x.wav");
  EXPECT_EQ(local_path("/home/caf\xE9.mp3"), "/home/caf\xEF\xBF\xBD.mp3");
  EXPECT_EQ(local_path("sftp://host/x.wav"), std::nullopt);
  EXPECT_EQ(local_path("file://server/x.wav"), std::nullopt);
  EXPECT_EQ(local_path("relative.wav"), std::nullopt);
  EXPECT_EQ(local_path(""), std::nullopt);
}

using Panels = HostTest;

TEST_F(Panels, PickAudioDescribesItsPanelAndAnswersThePathsInOrder) {
  // Arguments of Json(nullptr) are accepted for pick_audio, just like the empty object in the next
  // test.
  ASSERT_TRUE(start({"pick_audio", Json(nullptr), {}}));
  ASSERT_EQ(shell.panels.size(), 1u);
  const PanelRequest& r = shell.panels[0];
  EXPECT_EQ(r.mode, PanelRequest::Mode::OpenMany);
  EXPECT_EQ(r.title, "Add Music");
  EXPECT_EQ(r.filter_name, "Audio");
  EXPECT_EQ(r.extensions, (std::vector<std::string>{"mp3", "wav", "m4a", "aac", "ogg", "flac", "aif", "aiff"}));
  EXPECT_EQ(r.start_dir, home + "/Music");
  EXPECT_TRUE(answers.empty());
  // The relative entry is dropped and the rest keep the panel's order ("/c.mp3" stays first), so
  // nothing is sorted.
  shell.close_panel(std::vector<std::string>{"/c.mp3", "relative.wav", "/a.flac", "/b.m4a"});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(value_of(answers[0]), (Json{"/c.mp3", "/a.flac", "/b.m4a"}));
}

TEST_F(Panels, PickAudioCancelledAnswersAnEmptyArray) {
  ASSERT_TRUE(start({"pick_audio", Json::object(), {}}));
  shell.close_panel(std::nullopt);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(value_of(answers[0]), Json::array());
}

TEST_F(Panels, PickProjectAnswersOnePathOrNull) {
  ASSERT_TRUE(start({"pick_project", Json::object(), {}}));
  const PanelRequest& r = shell.panels[0];
  EXPECT_EQ(r.mode, PanelRequest::Mode::OpenOne);
  EXPECT_EQ(r.title, "Open Mix Project");
  EXPECT_EQ(r.filter_name, "Tavrel project");
  EXPECT_EQ(r.extensions, std::vector<std::string>{"tavrel"});
  EXPECT_EQ(r.start_dir, home + "/Documents");
  shell.close_panel(std::vector<std::string>{"/sets/Live.tavrel"});
  // Each start opens a new panel and appends its own answer, so answers[1] and answers[2] belong
  // to the cancel and to the non-file URI, and both are null.
  ASSERT_TRUE(start({"pick_project", Json::object(), {}}));
  shell.close_panel(std::nullopt);
  ASSERT_TRUE(start({"pick_project", Json::object(), {}}));
  shell.close_panel(std::vector<std::string>{"http://x/y.tavrel"});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(value_of(answers[0]), "/sets/Live.tavrel");
  EXPECT_TRUE(value_of(answers[1]).is_null());
  EXPECT_TRUE(value_of(answers[2]).is_null());
}

// A path typed into an open panel's location field passes its filter by; the panel's answer
// holds only what the filter offers, in any case.
TEST_F(Panels, OpenPanelsAnswerOnlyFilesTheirFilterOffers) {
  ASSERT_TRUE(start({"pick_audio", Json::object(), {}}));
  shell.close_panel(std::vector<std::string>{"/m/notes.txt", "/m/Song.MP3", "/m/mp3", "/m/set.mp3.txt", "/m/.flac",
                                             "file:///m/Take%201.Aiff", "/m/cover.png"});
  ASSERT_TRUE(start({"pick_project", Json::object(), {}}));
  // A project name whose last extension is ".bak" answers null rather than a path.
  shell.close_panel(std::vector<std::string>{"/sets/Live.tavrel.bak"});
  ASSERT_TRUE(start({"pick_project", Json::object(), {}}));
  shell.close_panel(std::vector<std::string>{"/sets/Live.TAVREL"});
  ASSERT_EQ(answers.size(), 3u);
  // Only Song.MP3 and the decoded "Take 1.Aiff" pass. "mp3" and ".flac" count as having no
  // extension, "set.mp3.txt" is judged by its last one, and letter case is ignored.
  EXPECT_EQ(value_of(answers[0]), (Json{"/m/Song.MP3", "/m/Take 1.Aiff"}));
  EXPECT_TRUE(value_of(answers[1]).is_null());
  EXPECT_EQ(value_of(answers[2]), "/sets/Live.TAVREL");
}

// Expected panel for one kind value: title, filter label, forced extension and the folder under
// home where the panel starts.
struct SaveModeCase {
  const char* kind;
  const char* title;
  const char* filter;
  const char* ext;
  const char* default_dir;
};

void PrintTo(const SaveModeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.kind); }

// Joins the host fixture with SaveModeCase rows; gtest builds a fresh fixture for each row.
class PickSaveMode : public HostTest, public ::testing::WithParamInterface<SaveModeCase> {};

TEST_P(PickSaveMode, KindExactlyWavSelectsExport) {
  ASSERT_TRUE(start({"pick_save", Json{{"kind", GetParam().kind}, {"name", "My Set"}}, {}}));
  ASSERT_EQ(shell.panels.size(), 1u);
  const PanelRequest& r = shell.panels[0];
  EXPECT_EQ(r.mode, PanelRequest::Mode::Save);
  EXPECT_EQ(r.title, GetParam().title);
  EXPECT_EQ(r.filter_name, GetParam().filter);
  EXPECT_EQ(r.extensions, std::vector<std::string>{GetParam().ext});
  EXPECT_EQ(r.start_dir, home + "/" + GetParam().default_dir);
  EXPECT_EQ(r.suggested_name, "My Set");
  // The chosen name has no extension, so the answer appends the row's ext, e.g. home + "/My
  // Set.tavrel" for "project".
  shell.close_panel(std::vector<std::string>{home + "/My Set"});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(value_of(answers[0]), home + "/My Set." + GetParam().ext);
}

// Only the exact string "wav" selects export; "WAV" and the empty string fall back to saving a
// project.
INSTANTIATE_TEST_SUITE_P(Cases, PickSaveMode,
                         ::testing::Values(SaveModeCase{"wav", "Export Mix", "WAV audio", "wav", "Downloads"},
                                           SaveModeCase{"project", "Save Mix Project", "Tavrel project", "tavrel", "Documents"},
                                           SaveModeCase{"WAV", "Save Mix Project", "Tavrel project", "tavrel", "Documents"},
                                           SaveModeCase{"", "Save Mix Project", "Tavrel project", "tavrel", "Documents"}));

// The desktop's user folders, in the user's language, are where the panels start; a folder the
// file does not name keeps its English name.
TEST_F(Panels, StartInTheUserFoldersTheDesktopNames) {
  fs::create_directories(path(".config"));
  // Values may use $HOME or the absolute home path, and a trailing slash is dropped ("Dokumente/"
  // starts at home + "/Dokumente"). The comment line does not stop the parse. No download folder
  // is named, so the WAV export starts in "Downloads".
  write(path(".config/user-dirs.dirs"),
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
        "XDG_DOCUMENTS_DIR=\"" + home + "/Dokumente/\"\n");
  ASSERT_TRUE(start({"pick_audio", Json::object(), {}}));
  ASSERT_TRUE(start({"pick_project", Json::object(), {}}));
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "project"}, {"name", "Set"}}, {}}));
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "Set"}}, {}}));
  ASSERT_EQ(shell.panels.size(), 4u);
  EXPECT_EQ(shell.panels[0].start_dir, home + "/Musik");
  EXPECT_EQ(shell.panels[1].start_dir, home + "/Dokumente");
  EXPECT_EQ(shell.panels[2].start_dir, home + "/Dokumente");
  EXPECT_EQ(shell.panels[3].start_dir, home + "/Downloads");
}

TEST_F(Panels, ReadTheUserFoldersFromXdgConfigHomeAfresh) {
  fs::create_directories(path("cfg"));
  // save_panel builds the request directly from kind, suggested name and optional dir. The file
  // under XDG_CONFIG_HOME is read again on every call, so a rewrite changes the folder at once and
  // removing the file falls back to "Downloads".
  set_env("XDG_CONFIG_HOME", path("cfg"));
  write(path("cfg/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n");
  EXPECT_EQ(save_panel("wav", "Mix", std::nullopt).start_dir, home + "/T\u00e9l\u00e9chargements");
  write(path("cfg/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  EXPECT_EQ(save_panel("wav", "Mix", std::nullopt).start_dir, home + "/Descargas");
  fs::remove(path("cfg/user-dirs.dirs"));
  EXPECT_EQ(save_panel("wav", "Mix", std::nullopt).start_dir, home + "/Downloads");
}

TEST_F(Panels, PickSaveStartsInDirOnlyWhenItIsAFolder) {
  fs::create_directories(path("Sets"));
  write(path("file.txt"), "x");
  fs::create_directory_symlink(path("Sets"), path("link-to-sets"));
  const std::string fallback = home + "/Downloads";
  // A directory, or a symlink to one, is used as given, without resolving the link. A regular
  // file, a missing path, the empty string, null and a string with an embedded NUL all fall back
  // to the download folder.
  const std::vector<std::pair<Json, std::string>> cases = {
      {path("Sets"), path("Sets")},         {path("link-to-sets"), path("link-to-sets")},
      {path("file.txt"), fallback},         {path("missing"), fallback},
      {"", fallback},                       {nullptr, fallback},
      {std::string("/tmp\0x", 6), fallback}};
  for (const auto& [dir, expected] : cases) {
    // A JSON null stands for no dir and becomes nullopt; any other entry is passed as its string.
    EXPECT_EQ(save_panel("wav", "Mix", dir.is_null() ? std::nullopt : std::optional<std::string>(dir.get<std::string>())).start_dir,
              expected)
        << dir.dump();
  }
  // Through the command, a dir of JSON null behaves like an absent dir.
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "Mix"}, {"dir", nullptr}}, {}}));
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "Mix"}, {"dir", path("Sets")}}, {}}));
  EXPECT_EQ(shell.panels[0].start_dir, fallback);
  EXPECT_EQ(shell.panels[1].start_dir, path("Sets"));
}

TEST_F(Panels, PickSaveKeepsAMatchingExtensionInAnyCase) {
  // An empty name is passed through unchanged as the suggestion.
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", ""}}, {}}));
  EXPECT_EQ(shell.panels[0].suggested_name, "");
  shell.close_panel(std::vector<std::string>{"/m/Mix.WAV"});
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "Mix"}}, {}}));
  shell.close_panel(std::vector<std::string>{"/m/Mix.mp3"});
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "Mix"}}, {}}));
  shell.close_panel(std::nullopt);
  // Answers keep request order: the uppercase ".WAV" is kept, ".mp3" is replaced by ".wav", and
  // the cancel answers null.
  EXPECT_EQ(value_of(answers[0]), "/m/Mix.WAV");
  EXPECT_EQ(value_of(answers[1]), "/m/Mix.wav");
  EXPECT_TRUE(value_of(answers[2]).is_null());
}

TEST_F(Panels, PickSaveAsksAgainWhenTheForcedNameWouldReplaceAFile) {
  fs::create_directories(path("Sets"));
  write(path("Sets/Friday Set.wav"), "old mix");
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "Mix.wav"}}, {}}));
  // Forcing ".wav" onto "Friday Set" names an existing file the user never picked. Instead of
  // answering, a second export panel opens in that file's folder, suggesting the forced name
  // rather than the original "Mix.wav".
  shell.close_panel(std::vector<std::string>{path("Sets/Friday Set")});
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(shell.panels.size(), 2u);
  EXPECT_EQ(shell.panels[1].title, "Export Mix");
  EXPECT_EQ(shell.panels[1].suggested_name, "Friday Set.wav");
  EXPECT_EQ(shell.panels[1].start_dir, path("Sets"));
  // The second choice already carries the extension, so it is answered even though the file
  // exists.
  shell.close_panel(std::vector<std::string>{path("Sets/Friday Set.wav")});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(value_of(answers[0]), path("Sets/Friday Set.wav"));
}

TEST_F(Panels, PickSaveCancelledOnTheSecondAskAnswersNull) {
  write(path("Friday Set.tavrel"), "{}");
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "project"}, {"name", "x"}}, {}}));
  // The forced "Friday Set.tavrel" exists, so a second panel opens; cancelling it answers null
  // rather than the first choice.
  shell.close_panel(std::vector<std::string>{path("Friday Set")});
  ASSERT_EQ(shell.panels.size(), 2u);
  shell.close_panel(std::nullopt);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(value_of(answers[0]).is_null());
}

TEST_F(Panels, PickSaveDoesNotAskAgainForANewOrUnchangedName) {
  write(path("Live.wav"), "x");
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "x"}}, {}}));
  // A chosen name that already ends in ".wav" is answered even if the file exists. A new name gets
  // ".wav" without a second panel, and the panel count of two shows one panel per request.
  shell.close_panel(std::vector<std::string>{path("Live.wav")});
  ASSERT_TRUE(start({"pick_save", Json{{"kind", "wav"}, {"name", "x"}}, {}}));
  shell.close_panel(std::vector<std::string>{path("New")});
  EXPECT_EQ(shell.panels.size(), 2u);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(value_of(answers[0]), path("Live.wav"));
  EXPECT_EQ(value_of(answers[1]), path("New.wav"));
}

// Arguments pick_save must reject, with the key the error text has to name.
struct BadArgsCase {
  Json args;
  const char* key;
};

void PrintTo(const BadArgsCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args.dump()); }

class PickSaveArguments : public HostTest, public ::testing::WithParamInterface<BadArgsCase> {};

// The error names both the command and the offending key, and no panel is opened, so validation
// happens before the shell is asked for anything.
TEST_P(PickSaveArguments, AreCheckedBeforeAnyPanel) {
  const std::string message = error_of(invoke("pick_save", GetParam().args));
  EXPECT_NE(message.find("pick_save"), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().key), std::string::npos) << message;
  EXPECT_TRUE(shell.panels.empty());
}

// Covers a missing name, a missing kind, a non-string kind, a non-string dir and null arguments,
// the last reported against kind.
INSTANTIATE_TEST_SUITE_P(Cases, PickSaveArguments,
                         ::testing::Values(BadArgsCase{Json{{"kind", "wav"}}, "name"},
                                           BadArgsCase{Json{{"name", "Mix"}}, "kind"},
                                           BadArgsCase{Json{{"kind", 1}, {"name", "Mix"}}, "kind"},
                                           BadArgsCase{Json{{"kind", "wav"}, {"name", "Mix"}, {"dir", 7}}, "dir"},
                                           BadArgsCase{nullptr, "kind"}));

}  // namespace
}  // namespace tavrel
