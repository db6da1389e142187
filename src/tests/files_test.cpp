/*
 * Tests that the "write_file" command and the settings store replace a file without losing the old
 * contents when a write fails, and that they keep permission bits, symbolic links and hard links
 * as they were. The Replace fixture opens HOME and a "sets" folder to every user, so cases that
 * run in a child process after dropping root can still reach them. save sends the bytes as an
 * immediate BytesBody, with the target in the x-path header. Cases that need a file-size limit or
 * a lower-privilege user run through in_child and hand the answer back as one line built by
 * describe, so the parent can then inspect the files. The last case calls begin_write and
 * finish_write directly, to watch the temporary file appear and then disappear.
 */
#include "files.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "fake_shell.hpp"

namespace tavrel {
namespace {

using namespace tavrel::testing;
namespace fs = std::filesystem;

class Replace : public HostTest {
 protected:
  // The project folder, open to the unprivileged user the permission cases run as.
  void SetUp() override {
    HostTest::SetUp();
    // The HOME made by mkdtemp is open only to its owner; widening it lets a child that has
    // dropped root reach the folder beneath.
    fs::permissions(home, fs::perms::all);
    folder = path("sets");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
  }

  Answer save(const std::string& target, const std::string& bytes) {
    // A BytesBody that is not deferred writes every byte inside write_to, so the command answers
    // before invoke_raw returns, as run requires.
    return invoke_raw("write_file", std::make_shared<BytesBody>(bytes), {{"x-path", target}});
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorted so that the result can be compared with a vector literal whatever the directory
    // order; a leftover temporary file shows up as an extra name.
    std::sort(names.begin(), names.end());
    return names;
  }

  static fs::perms mode(const std::string& p) { return fs::status(p).permissions(); }

  std::string folder;
};

// The answer as one line for a child process to hand back.
std::string describe(const Answer& a) {
  if (const auto* e = std::get_if<ErrorAnswer>(&a)) return "error:" + e->message;
  if (const auto* j = std::get_if<Json>(&a)) return "ok:" + j->dump();
  return "bytes";
}

TEST_F(Replace, AWriteCutShortLeavesTheOldFileWhole) {
  const std::string target = folder + "/Friday.tavrel";
  const std::string old_content(3000, 'o');
  write(target, old_content);
  const std::string outcome = in_child([&] {
    // A 4096-byte limit lets the 3000-byte old file stand but stops the 10000-byte write partway.
    // Ignoring SIGXFSZ makes the write fail with an error instead of killing the child.
    struct rlimit limit {4096, RLIM_INFINITY};
    std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return describe(save(target, std::string(10000, 'n')));
  });
  EXPECT_EQ(outcome, "error:Could not save " + target + ": File too large (os error 27)");
  // The target still holds the 3000 old bytes, and no temporary file is left beside it.
  EXPECT_EQ(read(target), old_content);
  EXPECT_EQ(entries(), std::vector<std::string>{"Friday.tavrel"});
}

TEST_F(Replace, SettingsCutShortKeepTheOldSettings) {
  EXPECT_TRUE(value_of(invoke("settings_set", {{"json", "{\"theme\":3}"}})).is_null());
  const std::string outcome = in_child([&] {
    // 16 bytes is shorter than the new settings text, so that write is cut short, while the
    // settings written earlier by the parent must survive.
    struct rlimit limit {16, RLIM_INFINITY};
    std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return describe(invoke("settings_set", {{"json", "{\"theme\":4,\"zoom\":1.25,\"recent\":[]}"}}));
  });
  EXPECT_EQ(outcome, "error:File too large (os error 27)");
  EXPECT_EQ(value_of(invoke("settings_get")), "{\"theme\":3}");
}

TEST_F(Replace, KeepsTheExistingPermissionBits) {
  const std::string target = folder + "/mix.wav";
  write(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(value_of(save(target, "new")), target);
  EXPECT_EQ(read(target), "new");
  // The bits the file had before are carried over to the new contents rather than taken from the
  // umask.
  EXPECT_EQ(mode(target), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), std::vector<std::string>{"mix.wav"});
}

TEST_F(Replace, ANewFileGetsTheCreationMask) {
  // With mask 027, read and write for the owner and read for the group is all that remains. The
  // old mask is restored before the assertion, so a failing check does not leave it set for later
  // tests.
  const mode_t before = ::umask(027);
  EXPECT_EQ(value_of(save(folder + "/new.wav", "x")), folder + "/new.wav");
  ::umask(before);
  EXPECT_EQ(mode(folder + "/new.wav"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(Replace, WritesThroughASymbolicLink) {
  fs::create_directory(path("real"));
  write(path("real/set.tavrel"), "old");
  // The relative link target resolves from the "sets" folder to HOME/real/set.tavrel.
  fs::create_symlink("../real/set.tavrel", folder + "/set.tavrel");
  EXPECT_EQ(value_of(save(folder + "/set.tavrel", "new")), folder + "/set.tavrel");
  // The link itself stays a link; only the file it points to gets the new bytes.
  EXPECT_TRUE(fs::is_symlink(folder + "/set.tavrel"));
  EXPECT_EQ(read(path("real/set.tavrel")), "new");
}

TEST_F(Replace, ADanglingLinkCreatesItsTarget) {
  // The link points at a file that does not exist yet, and saving through it creates that file.
  fs::create_symlink(path("made.tavrel"), folder + "/link.tavrel");
  EXPECT_EQ(value_of(save(folder + "/link.tavrel", "made")), folder + "/link.tavrel");
  EXPECT_TRUE(fs::is_symlink(folder + "/link.tavrel"));
  EXPECT_EQ(read(path("made.tavrel")), "made");
}

TEST_F(Replace, AReadOnlyTargetIsRefusedAsAPlainWriteWouldBe) {
  const std::string target = folder + "/locked.tavrel";
  write(target, "keep");
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Running without root makes the read-only bits count; the error text matches what opening the
  // file for writing reports, and no temporary file is left.
  const std::string outcome = in_child([&] { return describe(save(target, "lost?")); }, true);
  EXPECT_EQ(outcome, "error:Could not save " + target + ": Permission denied (os error 13)");
  EXPECT_EQ(read(target), "keep");
  EXPECT_EQ(entries(), std::vector<std::string>{"locked.tavrel"});
}

TEST_F(Replace, AFolderThatRefusesNewFilesIsWrittenInPlace) {
  const std::string target = folder + "/open.tavrel";
  write(target, "old");
  fs::permissions(target, fs::perms::all);
  // With write permission removed for group and others, the child, which is not the owner, cannot
  // create a temporary file in the folder. The target is writable by everyone, so the save writes
  // it in place. The folder is opened again before any assertion can end the test.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string outcome = in_child([&] { return describe(save(target, "new")); }, true);
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(outcome, "ok:\"" + target + "\"");
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"open.tavrel"});
}

TEST_F(Replace, AFileWithMoreLinksIsWrittenInPlaceForAllOfThem) {
  const std::string target = folder + "/a.tavrel";
  write(target, "old");
  // A second name for the same file: replacing the target by renaming a new file over it would
  // leave b.tavrel with the old bytes, so only an in-place write makes it read "new".
  fs::create_hard_link(target, folder + "/b.tavrel");
  EXPECT_EQ(value_of(save(target, "new")), target);
  EXPECT_EQ(read(folder + "/b.tavrel"), "new");
}

TEST_F(Replace, ATargetThatIsAFolderFailsAsBefore) {
  fs::create_directory(folder + "/dir.wav");
  // Fails with the same error a plain write to a folder gives, and leaves no temporary file
  // behind.
  EXPECT_EQ(error_of(save(folder + "/dir.wav", "x")), "Could not save " + folder + "/dir.wav: Is a directory (os error 21)");
  EXPECT_EQ(entries(), std::vector<std::string>{"dir.wav"});
}

TEST_F(Replace, AFailedFillRemovesTheTemporaryFile) {
  const std::string target = folder + "/mix.wav";
  write(target, "old");
  // Holding a PendingWrite means the temporary file was created and opened; its descriptor is
  // pending.fd.
  auto begun = begin_write(target);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PendingWrite>>(begun));
  PendingWrite& pending = *std::get<std::unique_ptr<PendingWrite>>(begun);
  ASSERT_EQ(write_all(pending.fd, "partial"), 0);
  // The target and the temporary file being filled.
  EXPECT_EQ(entries().size(), 2u);
  // Passing EIO as the fill's error makes finish_write return it and remove the temporary file,
  // leaving the target untouched.
  EXPECT_EQ(finish_write(pending, EIO), EIO);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"mix.wav"});
}

}  // namespace
}  // namespace tavrel
