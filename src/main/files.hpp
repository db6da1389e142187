// Whole-file reads and replacing writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tavrel {

// A write under way: the bytes go into `fd`; `finish_write` makes them the file's content.
// Normally `fd` is a new file next to the target that is renamed over it once complete, so a
// failed write leaves the old file whole. Where the folder takes no new file (or a rename
// would change what the target is: another owner, more links, not a regular file) the target
// itself is written, as a plain truncating write would.
struct PendingWrite {
  int fd = -1;
  std::string temp;    // empty when writing in place
  std::string target;  // the file the path names, after symbolic links
  ~PendingWrite();
};

// The errno of the failed open, or the write to fill.
std::variant<std::unique_ptr<PendingWrite>, int> begin_write(const std::string& path);

// `write_error`: 0, or the errno of the failed fill. Answers 0 or the errno of the failure;
// on failure the temporary file is gone and the target is as it was.
int finish_write(PendingWrite& pending, int write_error);

// begin_write, every byte of `bytes`, finish_write. 0 or the errno.
int write_whole_file(const std::string& path, std::string_view bytes);

// Writes every byte, retrying short writes and interruptions. 0 or the errno.
int write_all(int fd, std::string_view bytes);

// The whole file as bytes, or the errno.
std::variant<std::string, int> read_whole_file(const std::string& path);

}  // namespace tavrel
