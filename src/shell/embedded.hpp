// The built page, compiled into the executable as Brotli-compressed files keyed by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::shell {

struct EmbeddedFile {
  const char* key;  // the file's path inside the page folder, beginning with "/"
  const std::uint8_t* data;
  std::size_t compressed_size;
  std::size_t size;
};

// Generated at build time from the page folder.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

std::span<const EmbeddedFile> embedded_files();

struct PageFile {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// The file whose key is `path`, decompressed; none for a path that is not a key or whose
// bytes do not decompress to their recorded size.
std::optional<PageFile> find_page_file(std::span<const EmbeddedFile> table, std::string_view path);

// The content type that a file name's extension names.
std::string content_type_for(std::string_view path);

}  // namespace tavrel::shell
