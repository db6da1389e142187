/*
 * Tests where the host finds its folders, how it reads a user-dirs file, how the recent list is
 * replaced and which links it will open. home_dir and app_data_dir read HOME and XDG_CONFIG_HOME
 * on every call, so a test changes the environment between calls; HostTest gives each test its own
 * HOME and restores both variables afterwards. The link cases build their own FakeShell and Host.
 * An allowed link must become exactly one spawn of xdg-open with the link as its only argument,
 * and a refused one must return an error text and spawn nothing.
 */
#include "host.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_shell.hpp"
#include "links.hpp"
#include "text.hpp"

namespace tavrel {
namespace {

using namespace tavrel::testing;

namespace fs = std::filesystem;

TEST_F(HostTest, HomeDirIsHomeAsItIs) {
  EXPECT_EQ(home_dir(), home);
  // An empty HOME is returned as it is rather than replaced, and a trailing slash or a space is
  // kept.
  set_env("HOME", "");
  EXPECT_EQ(home_dir(), "");
  set_env("HOME", "/home/d j/");
  EXPECT_EQ(home_dir(), "/home/d j/");
}

TEST_F(HostTest, HomeDirFallsBackToTmpWhenUnsetOrNotUtf8) {
  set_env("HOME", std::nullopt);
  EXPECT_EQ(home_dir(), "/tmp");
  // A value that is not valid UTF-8 is treated like an unset HOME.
  set_env("HOME", "/home/caf\xE9");
  EXPECT_EQ(home_dir(), "/tmp");
}

TEST_F(HostTest, AppDataDirIsCreatedUnderHomeConfig) {
  const std::string dir = app_data_dir();
  EXPECT_EQ(dir, home + "/.config/Corvessa/Tavrel");
  EXPECT_TRUE(fs::is_directory(dir));
  // Created again whenever it has gone.
  fs::remove_all(home + "/.config");
  EXPECT_EQ(app_data_dir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(HostTest, AppDataDirAddsNoSlashAfterATrailingOne) {
  // A trailing slash in HOME does not produce a doubled slash in the result.
  set_env("HOME", home + "/");
  EXPECT_EQ(app_data_dir(), home + "/.config/Corvessa/Tavrel");
}

TEST_F(HostTest, AppDataDirFollowsAnAbsoluteXdgConfigHome) {
  set_env("XDG_CONFIG_HOME", home + "/cfg");
  EXPECT_EQ(app_data_dir(), home + "/cfg/Corvessa/Tavrel");
  EXPECT_TRUE(fs::is_directory(home + "/cfg/Corvessa/Tavrel"));
  // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
  set_env("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(app_data_dir(), home + "/.config/Corvessa/Tavrel");
}

TEST_F(HostTest, AppDataDirUsesTmpWhenHomeIsUnsetOrNotUtf8) {
  // The unset case and the non-UTF-8 case both fall back to a folder under /tmp, which really is
  // created.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("/x\xFF")}) {
    set_env("HOME", value);
    EXPECT_EQ(app_data_dir(), "/tmp/.config/Corvessa/Tavrel");
    EXPECT_TRUE(fs::is_directory("/tmp/.config/Corvessa/Tavrel"));
  }
}

TEST_F(HostTest, AppDataDirIsRelativeWhenHomeIsEmpty) {
  const fs::path before = fs::current_path();
  // The working directory is moved into the test HOME so that the relative folder lands inside it;
  // TearDown also restores the saved directory if an assertion ends the test early.
  fs::current_path(home);
  set_env("HOME", "");
  EXPECT_EQ(app_data_dir(), ".config/Corvessa/Tavrel");
  EXPECT_TRUE(fs::is_directory(home + "/.config/Corvessa/Tavrel"));
  fs::current_path(before);
}

TEST_F(HostTest, AppDataDirIgnoresAFolderItCannotMake) {
  // A plain file stands where the folder would go: the path is still returned, and no error is
  // raised.
  write(home + "/.config", "a file where the folder should be");
  EXPECT_EQ(app_data_dir(), home + "/.config/Corvessa/Tavrel");
}

struct UserDirCase {
  const char* text;
  std::optional<std::string> music;
};

void PrintTo(const UserDirCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class XdgUserDir : public ::testing::TestWithParam<UserDirCase> {};

TEST_P(XdgUserDir, ReadsTheFileAsGLibDoes) {
  // The third argument is the home that a leading $HOME in the value is replaced with.
  EXPECT_EQ(xdg_user_dir(GetParam().text, "MUSIC", "/home/dj"), GetParam().music);
}

// A quoted value starting with $HOME/ or with an absolute path is accepted, with a trailing slash
// trimmed, so "$HOME/" gives the home itself. Of two valid lines the later one wins, but a later
// malformed line does not override. An unquoted, relative, unterminated or commented value, a
// longer key or another key gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, XdgUserDir,
    ::testing::Values(UserDirCase{"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/home/dj/Musik"},
                      UserDirCase{" \tXDG_MUSIC_DIR \t= \t\"$HOME/Musik\"", "/home/dj/Musik"},
                      UserDirCase{"XDG_MUSIC_DIR=\"/srv/audio/\"\n", "/srv/audio"},
                      UserDirCase{"XDG_MUSIC_DIR=\"$HOME/\"\n", "/home/dj"},
                      UserDirCase{"XDG_MUSIC_DIR=\"$HOME/M\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n", "/home/dj/Musique"},
                      UserDirCase{"XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_MUSIC_DIR=Musique\n", "/home/dj/Musik"},
                      UserDirCase{"XDG_MUSIC_DIR=\"Musik\"\n", std::nullopt},
                      UserDirCase{"XDG_MUSIC_DIR=$HOME/Musik\n", std::nullopt},
                      UserDirCase{"XDG_MUSIC_DIR=\"$HOME/Musik\n", std::nullopt},
                      UserDirCase{"# XDG_MUSIC_DIR=\"$HOME/Musik\"\n", std::nullopt},
                      UserDirCase{"XDG_MUSIC_DIRS=\"$HOME/Musik\"\n", std::nullopt},
                      UserDirCase{"XDG_DOCUMENTS_DIR=\"$HOME/Musik\"\n", std::nullopt},
                      UserDirCase{"", std::nullopt}));

TEST(Recents, ReplacesTheWholeList) {
  Recents recents;
  EXPECT_TRUE(recents.get().empty());
  // A second set replaces the first list instead of adding to it.
  recents.set({"/a.tavrel", "/b.tavrel"});
  recents.set({"/c.tavrel"});
  EXPECT_EQ(recents.get(), std::vector<std::string>{"/c.tavrel"});
}

struct LinkCase {
  const char* link;
  bool allowed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.link); }

class OpenLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OpenLink, OpensOnlyTheMakersLinks) {
  FakeShell shell;
  Recents recents;
  Host host{shell, recents};
  const auto result = open_link(host, GetParam().link);
  if (GetParam().allowed) {
    EXPECT_EQ(result, std::nullopt);
    ASSERT_EQ(shell.spawned.size(), 1u);
    // An allowed link is passed to xdg-open by absolute path, as one argument and unchanged.
    EXPECT_EQ(shell.spawned[0], (std::vector<std::string>{"/usr/bin/xdg-open", GetParam().link}));
  } else {
    EXPECT_EQ(result, "Only Corvessa links can be opened.");
    EXPECT_TRUE(shell.spawned.empty());
  }
}

// Accepted: the site over https, bare or with a slash, path, query, fragment or the www host, and
// mailto to the support mailbox with an optional query. Refused: plain http, a longer or extended
// host, a port, user info, another subdomain, another mailbox, an extra recipient, a file URL, a
// bare scheme and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenLink,
    ::testing::Values(LinkCase{"https://corvessa.example", true}, LinkCase{"https://corvessa.example/", true},
                      LinkCase{"https://corvessa.example/tavrel/help?from=app#top", true},
                      LinkCase{"https://corvessa.example?x=1", true}, LinkCase{"https://corvessa.example#faq", true},
                      LinkCase{"https://www.corvessa.example/shop", true},
                      LinkCase{"mailto:support@corvessa.example", true},
                      LinkCase{"mailto:support@corvessa.example?subject=Tavrel%20support", true},
                      LinkCase{"http://corvessa.example", false}, LinkCase{"https://corvessa.examples", false},
                      LinkCase{"https://corvessa.example.evil.test", false},
                      LinkCase{"https://corvessa.example:8443/", false},
                      LinkCase{"https://user@corvessa.example/", false},
                      LinkCase{"https://corvessa.example@evil.test/", false},
                      LinkCase{"https://shop.corvessa.example/", false}, LinkCase{"https://", false},
                      LinkCase{"mailto:sales@corvessa.example", false},
                      LinkCase{"mailto:support@corvessa.example.evil.test", false},
                      LinkCase{"mailto:support@corvessa.example,x@evil.test", false},
                      LinkCase{"file:///etc/passwd", false}, LinkCase{"", false}));

TEST(OpenLinkZeroByte, AnAllowedLinkWithAZeroByteNeverReachesTheSystem) {
  FakeShell shell;
  Recents recents;
  Host host{shell, recents};
  // The explicit lengths, 26 and 19, keep the zero byte inside the string. An allowed link that
  // carries one gets the kZeroByteInArgument text, while a link that is refused anyway gets the
  // usual refusal instead.
  EXPECT_EQ(open_link(host, std::string("https://corvessa.example/\0x", 26)), std::string(kZeroByteInArgument));
  EXPECT_EQ(open_link(host, std::string("https://evil.test/\0", 19)), "Only Corvessa links can be opened.");
  EXPECT_TRUE(shell.spawned.empty());
}

TEST(SupportLink, CarriesTheSubjectAndPassesTheCheck) {
  EXPECT_EQ(support_link(), "mailto:support@corvessa.example?subject=Tavrel%20support");
  // The links the menus build must pass the same link_is_allowed check that open_link applies.
  EXPECT_TRUE(link_is_allowed(support_link()));
  EXPECT_TRUE(link_is_allowed(site_link()));
}

}  // namespace
}  // namespace tavrel
