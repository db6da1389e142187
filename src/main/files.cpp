/*
 * Does the file-system work behind whole-file reads and replacing writes. begin_write follows
 * links at the path and decides whether a temporary file beside the target can later be renamed
 * over it. It hands back a PendingWrite whose fd the caller fills. finish_write then syncs, closes
 * and renames, and finally syncs the folder. The PendingWrite destructor closes and unlinks
 * whatever finish_write did not take over, so an abandoned write leaves no temporary file.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

namespace tavrel {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name lies in the current folder, so "." is returned.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at `path` itself (not its folders) to the file they lead to, which
// may not exist yet: writing through a dangling link creates its target.
std::string follow_links(std::string path) {
  // At most 40 hops, so a link cycle ends at the last path reached instead of looping.
  for (int hop = 0; hop < 40; ++hop) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    // Not a link, missing, or a target too long for the buffer: the path reached so far is the
    // answer.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return path;
    std::string link(buffer, static_cast<std::size_t>(n));
    // A relative link is resolved against the folder that holds the link itself.
    path = link.front() == '/' ? link : folder_of(path) + "/" + link;
  }
  return path;
}

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  std::uint64_t value = generator();
  // Twelve hex digits taken from the low 48 bits of one random 64-bit value.
  for (int i = 0; i < 12; ++i, value >>= 4) out += digits[value & 15];
  return out;
}

// A new file beside `target`, created with 0666 less the creation mask; -1 with errno set.
int create_beside(const std::string& target, std::string& temp) {
  // Cut to 64 bytes to keep the temporary name short; "/d/song.json" gives "/d/.song.json.tmp-"
  // plus twelve hex digits.
  const std::string stem = name_of(target).substr(0, 64);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = folder_of(target) + "/." + stem + ".tmp-" + random_suffix();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL never reuses an existing file. Only a name clash (EEXIST) is retried, up to 16 times;
    // any other error returns at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int open_in_place(const std::string& target) {
  return ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

PendingWrite::~PendingWrite() {
  if (fd >= 0) ::close(fd);
  if (!temp.empty()) ::unlink(temp.c_str());
}

std::variant<std::unique_ptr<PendingWrite>, int> begin_write(const std::string& path) {
  auto pending = std::make_unique<PendingWrite>();
  pending->target = follow_links(path);
  const std::string& target = pending->target;

  struct stat st {};
  const bool existing = ::stat(target.c_str(), &st) == 0;
  const bool replaceable =
      !existing || (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid());
  if (existing && S_ISREG(st.st_mode)) {
    // The replace must never succeed where writing the file itself would be refused.
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    // The open's errno, e.g. EACCES, is returned, and nothing has been created.
    if (probe < 0) return errno;
    ::close(probe);
  }
  if (replaceable) {
    const int fd = create_beside(target, pending->temp);
    if (fd >= 0) {
      pending->fd = fd;
      // The new file takes the old one's permission bits; the owner already matches, by the check
      // above.
      if (existing) ::fchmod(fd, st.st_mode & 07777);
      return pending;
    }
    // Cleared so the destructor does not unlink the last name tried, which this call never
    // created.
    pending->temp.clear();
  }
  const int fd = open_in_place(target);
  if (fd < 0) return errno;
  pending->fd = fd;
  return pending;
}

int finish_write(PendingWrite& pending, int write_error) {
  int error = write_error;
  // fsync only on the rename path, so the new bytes are on disk before they replace the old file.
  if (error == 0 && !pending.temp.empty() && ::fsync(pending.fd) != 0) error = errno;
  const int fd = pending.fd;
  // Set to -1 before closing so the destructor cannot close the descriptor a second time.
  pending.fd = -1;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (pending.temp.empty()) return error;
  if (error == 0 && ::rename(pending.temp.c_str(), pending.target.c_str()) != 0) error = errno;
  // Taken out of pending so the destructor no longer touches the temporary name.
  const std::string temp = std::move(pending.temp);
  pending.temp.clear();
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The folder is synced so the rename itself survives a crash; a failure here does not change the
  // answer.
  const int folder = ::open(folder_of(pending.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest in bytes for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_whole_file(const std::string& path, std::string_view bytes) {
  auto begun = begin_write(path);
  if (const int* error = std::get_if<int>(&begun)) return *error;
  PendingWrite& pending = *std::get<std::unique_ptr<PendingWrite>>(begun);
  // begun owns the pending write, so its destructor runs on return and removes any leftover
  // temporary file.
  return finish_write(pending, write_all(pending.fd, bytes));
}

std::variant<std::string, int> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace tavrel
