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

ReadResult read_to_end(int fd, std::uint64_t expected, const Allocate& allocate) {
  ReadResult result;
  std::uint8_t* first = allocate(expected);
  if (first == nullptr && expected > 0) return {ENOMEM, 0};
  result.length = read_into(fd, first, expected, result.error);
  if (result.error != 0 || result.length < expected) return result;

  // Whatever lies past the expected size; for a file that kept its size, one read that meets
  // the end at once.
  std::vector<std::uint8_t> rest;
  try {
    std::size_t used = 0;
    while (true) {
      rest.resize(used + std::max<std::size_t>(65536, used));
      const std::uint64_t n = read_into(fd, rest.data() + used, rest.size() - used, result.error);
      used += static_cast<std::size_t>(n);
      if (result.error != 0) return result;
      if (used < rest.size()) break;
    }
    rest.resize(used);
  } catch (const std::bad_alloc&) {
    return {ENOMEM, 0};
  }
  if (rest.empty()) return result;

  const std::uint64_t whole = result.length + rest.size();
  std::uint8_t* all = allocate(whole);
  if (all == nullptr) return {ENOMEM, 0};
  if (result.length > 0) std::memcpy(all, first, result.length);
  std::memcpy(all + result.length, rest.data(), rest.size());
  result.length = whole;
  return result;
}

}  // namespace tavrel::shell
