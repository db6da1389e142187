/*
 * Reads a file answer to its end in two steps. read_into_room fills the page's first buffer of the
 * expected size and collects any surplus in a growing vector. join_rooms then either keeps that
 * buffer or copies both parts into a second one of the whole size.
 */
#include "file_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace tavrel::shell {
namespace {

// Reads until `room` bytes are in or the file ends; answers how many came.
std::uint64_t read_into(int fd, std::uint8_t* data, std::uint64_t room, int& error) {
  std::uint64_t done = 0;
  while (done < room) {
    // Each request is capped at 1 GiB, which keeps the count well inside what one read call
    // accepts.
    const ssize_t n = ::read(fd, data + done, static_cast<size_t>(std::min<std::uint64_t>(room - done, 1u << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

}  // namespace

RoomRead read_into_room(int fd, std::uint8_t* room, std::uint64_t expected) {
  RoomRead result;
  result.length = read_into(fd, room, expected, result.error);
  if (result.error != 0 || result.length < expected) return result;

  // Whatever lies past the expected size; for a file that kept its size, one read that meets
  // the end at once.
  try {
    std::size_t used = 0;
    while (true) {
      // The vector grows by at least 64 KiB and then doubles: 65536, then 131072, then 262144. A
      // read that leaves room unfilled has met the end.
      result.rest.resize(used + std::max<std::size_t>(65536, used));
      const std::uint64_t n = read_into(fd, result.rest.data() + used, result.rest.size() - used, result.error);
      used += static_cast<std::size_t>(n);
      if (result.error != 0) return result;
      if (used < result.rest.size()) break;
    }
    result.rest.resize(used);
  } catch (const std::bad_alloc&) {
    result.error = ENOMEM;
  }
  return result;
}

ReadResult join_rooms(RoomRead& read, const std::uint8_t* room, const Allocate& allocate) {
  if (read.error != 0) return {read.error, 0};
  // When nothing lay past the first buffer, that buffer holds everything and no second one is
  // needed.
  if (read.rest.empty()) return {0, read.length};
  const std::uint64_t whole = read.length + read.rest.size();
  std::uint8_t* all = allocate(whole);
  if (all == nullptr) return {ENOMEM, 0};
  if (read.length > 0) std::memcpy(all, room, read.length);
  std::memcpy(all + read.length, read.rest.data(), read.rest.size());
  std::vector<std::uint8_t>().swap(read.rest);
  return {0, whole};
}

ReadResult read_to_end(int fd, std::uint64_t expected, const Allocate& allocate) {
  std::uint8_t* first = allocate(expected);
  // With zero expected bytes a null buffer is accepted, since nothing is read into it.
  if (first == nullptr && expected > 0) return {ENOMEM, 0};
  RoomRead read = read_into_room(fd, first, expected);
  return join_rooms(read, first, allocate);
}

}  // namespace tavrel::shell
