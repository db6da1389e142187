/*
 * Looks up the page's embedded files by exact path and inflates one with Brotli into a buffer of
 * its recorded size. The file's content type is named from its file name's extension.
 */
#include "embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace tavrel::shell {

std::span<const EmbeddedFile> embedded_files() { return {kEmbeddedFiles, kEmbeddedFileCount}; }

std::string content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name with no dot, or only a leading one such as "/.htaccess", gets application/octet-stream.
  // The extension is lowered, so "INDEX.HTML" gives text/html.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Type {
    const char* ext;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"png", "image/png"},                 {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},              {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"webp", "image/webp"},
      {"woff2", "font/woff2"},              {"woff", "font/woff"},
      {"wasm", "application/wasm"},         {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return "application/octet-stream";
}

std::optional<PageFile> find_page_file(std::span<const EmbeddedFile> table, std::string_view path) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const EmbeddedFile& f) { return path == f.key; });
  if (it == table.end()) return std::nullopt;
  PageFile file;
  file.bytes.resize(it->size);
  // The decoder gets exactly the recorded size as room. Output that would not fit fails, and
  // output that falls short shows as a smaller `decoded`; either way no file is returned.
  std::size_t decoded = it->size;
  if (BrotliDecoderDecompress(it->compressed_size, it->data, &decoded, file.bytes.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != it->size) {
    return std::nullopt;
  }
  file.content_type = content_type_for(it->key);
  return file;
}

}  // namespace tavrel::shell
