// Reading a file answer into the page's memory, in the web process.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrel::shell {

// Room for `size` bytes that the page will own, or null when there is none (never asked to
// point anywhere for 0 bytes).
using Allocate = std::function<std::uint8_t*(std::uint64_t size)>;

struct ReadResult {
  int error = 0;             // the errno of the failure, or 0
  std::uint64_t length = 0;  // how many bytes the last room that `allocate` gave now holds
};

// What `read_into_room` found: the bytes that fit the first room, and those past it.
struct RoomRead {
  int error = 0;
  std::uint64_t length = 0;        // bytes in the first room
  std::vector<std::uint8_t> rest;  // bytes past its end
};

// Reads `fd` from where it stands to its end: into `room` (`expected` bytes, the file's size when
// it was opened), and what lies past that, in a file that has grown since or one whose size is
// not known in advance (those under /proc), into `rest`. Touches no memory of the page's but
// `room`, so it may run on any thread.
RoomRead read_into_room(int fd, std::uint8_t* room, std::uint64_t expected);

// Answers `read` as one room: the first when nothing lay past it, else a second room of the whole
// size from `allocate` with both parts moved in.
ReadResult join_rooms(RoomRead& read, const std::uint8_t* room, const Allocate& allocate);

// Both steps in one, for a caller that may allocate where it reads.
ReadResult read_to_end(int fd, std::uint64_t expected, const Allocate& allocate);

}  // namespace tavrel::shell
