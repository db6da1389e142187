/*
 * Tests read_to_end(fd, expected, allocate), which reads a descriptor to its end and returns a
 * ReadResult holding an errno and a length. It obtains room through the Allocate callback, which
 * may be called more than once; the bytes read are in the last room given. Rooms records every
 * allocation so tests can check both the bytes and how many rooms were asked for. The fixture
 * makes an empty temporary file per test and deletes it afterwards.
 */
#include "file_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavrel::shell {
namespace {

// Rooms as the page's buffers would be; the answer is what the last one holds.
struct Rooms {
  std::vector<std::vector<std::uint8_t>> given;
  Allocate allocate() {
    // Each request adds a zeroed vector of the asked size. Moving a std::vector keeps its heap
    // block, so pointers handed out earlier stay valid as `given` grows.
    return [this](std::uint64_t size) {
      given.emplace_back(size);
      return given.back().data();
    };
  }
  std::string bytes(const ReadResult& r) const {
    // A read that never asked for room has no bytes to show, so a marker stands in for them.
    if (given.empty()) return "<no room>";
    return std::string(given.back().begin(), given.back().begin() + static_cast<std::ptrdiff_t>(r.length));
  }
};

class ReadToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrel-read-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    file = pattern;
  }
  void TearDown() override { ::unlink(file.c_str()); }

  void fill(const std::string& bytes) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // Reads `path` as the web process reads an answer that said it was `expected` bytes.
  ReadResult read(const std::string& path, std::uint64_t expected) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    const ReadResult r = read_to_end(fd, expected, rooms.allocate());
    ::close(fd);
    return r;
  }

  // The (i >> 12) term shifts the pattern once per 4096 bytes: byte 0 is 0 but byte 4096 is (28672
  // + 1) & 255 = 1, so a block landing at the wrong page offset shows up as a mismatch.
  static std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + (i >> 12)) & 255);
    return s;
  }

  std::string file;
  Rooms rooms;
};

TEST_F(ReadToEnd, ReadsAFileOfTheExpectedSizeIntoOneRoom) {
  const std::string bytes = pattern(300000);
  fill(bytes);
  const ReadResult r = read(file, bytes.size());
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(rooms.bytes(r), bytes);
  // When the size is right, exactly one room of exactly that size is asked for, with no second
  // buffer to copy into.
  ASSERT_EQ(rooms.given.size(), 1u);
  EXPECT_EQ(rooms.given[0].size(), bytes.size());
}

// The file grew after its size was taken: everything up to its end arrives.
TEST_F(ReadToEnd, ReadsOnPastTheExpectedSize) {
  // 1 << 20 | 5 is 1048581 bytes, just past a power of two; each expected size below it must still
  // end up holding the whole file.
  const std::string bytes = pattern(1 << 20 | 5);
  fill(bytes);
  for (const std::uint64_t expected : {std::uint64_t{1}, std::uint64_t{70000}, std::uint64_t{bytes.size() - 1}}) {
    const ReadResult r = read(file, expected);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(rooms.bytes(r), bytes) << expected;
  }
}

TEST_F(ReadToEnd, ReadsAFileWhoseSizeIsNotKnownInAdvance) {
  // Files under /proc report a size of 0 yet have content, so a read told to expect zero bytes
  // must keep going.
  const ReadResult r = read("/proc/self/status", 0);
  EXPECT_EQ(r.error, 0);
  const std::string text = rooms.bytes(r);
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_NE(text.find("\nVmPeak:"), std::string::npos);
}

TEST_F(ReadToEnd, AnswersWhatIsLeftOfAFileThatShrank) {
  fill("short");
  const ReadResult r = read(file, 4096);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(rooms.bytes(r), "short");
}

TEST_F(ReadToEnd, AnswersAnEmptyFileEmpty) {
  const ReadResult r = read(file, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(rooms.bytes(r), "");
}

TEST_F(ReadToEnd, AnswersTheErrnoOfAFailedRead) {
  // Reading /proc/self/mem at offset 0 fails with EIO, and opening a directory read-only works but
  // reading it gives EISDIR.
  EXPECT_EQ(read("/proc/self/mem", 0).error, EIO);
  EXPECT_EQ(read("/tmp", 0).error, EISDIR);
}

TEST_F(ReadToEnd, AnswersNoMemoryWhenThereIsNoRoom) {
  fill("abc");
  const int fd = ::open(file.c_str(), O_RDONLY);
  // An allocator that always fails must give ENOMEM both when a size is expected and when it is
  // not; the seek rewinds the file between the two reads.
  const Allocate none = [](std::uint64_t) -> std::uint8_t* { return nullptr; };
  EXPECT_EQ(read_to_end(fd, 3, none).error, ENOMEM);
  ::lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(read_to_end(fd, 0, none).error, ENOMEM);
  ::close(fd);
}

}  // namespace
}  // namespace tavrel::shell
