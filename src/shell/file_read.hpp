// Reading a file answer into the page's memory, in the web process.
#pragma once

#include <cstdint>
#include <functional>

namespace tavrel::shell {

// Room for `size` bytes that the page will own, or null when there is none (never asked to
// point anywhere for 0 bytes).
using Allocate = std::function<std::uint8_t*(std::uint64_t size)>;

struct ReadResult {
  int error = 0;             // the errno of the failure, or 0
  std::uint64_t length = 0;  // how many bytes the last room that `allocate` gave now holds
};

// Reads `fd` from where it stands to its end into room from `allocate`. `expected`, the file's
// size when it was opened, sizes the first room; a file that has grown since, or one whose size
// is not known in advance (those under /proc), is read on, and then everything moves into a
// second room of the whole size.
ReadResult read_to_end(int fd, std::uint64_t expected, const Allocate& allocate);

}  // namespace tavrel::shell
