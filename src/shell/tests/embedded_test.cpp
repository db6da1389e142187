/*
 * Tests content_type_for, which picks a MIME type from a path's extension, and find_page_file,
 * which looks a path up in a table of Brotli-compressed entries and returns the decompressed bytes
 * with their type. The table rows are built in the test from text compressed by compress(); the
 * last test reads the table embedded_files() gives.
 */
#include "embedded.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace tavrel::shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  // BrotliEncoderMaxCompressedSize bounds the output for this input; `size` goes in as the room
  // available and comes back as the bytes written, which resize then keeps.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Matching ignores case, and a path with no extension, a name that only starts with a dot, or a
// dot in a directory name alone gets the generic type.
TEST(ContentType, FollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-C9iBqiuA.js", "text/javascript; charset=utf-8"},
      {"/assets/index-CCm60cp9.css", "text/css; charset=utf-8"},
      {"/app-icon.png", "image/png"},
      {"/APP-ICON.PNG", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/a.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PageFile, AnswersAKeyDecompressedAndNothingElse) {
  const std::string page = "<!doctype html><div id=\"root\"></div>" + std::string(2000, ' ');
  const auto packed = compress(page);
  const auto broken = std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2);
  // Three rows: one sound, one cut to half its compressed bytes, and one that declares a size a
  // byte larger than the text really is. Only the first may be found.
  const EmbeddedFile table[] = {
      {"/index.html", packed.data(), packed.size(), page.size()},
      {"/broken.js", broken.data(), broken.size(), page.size()},
      {"/short.css", packed.data(), packed.size(), page.size() + 1},
  };
  const auto found = find_page_file(table, "/index.html");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), page);
  EXPECT_EQ(found->content_type, "text/html; charset=utf-8");
  // Lookup is by exact key: no leading slash, a trailing slash and the empty path all miss, as do
  // the broken and the wrongly sized rows.
  for (const char* path : {"/missing.png", "index.html", "/index.html/", "", "/broken.js", "/short.css"}) {
    EXPECT_FALSE(find_page_file(table, path).has_value()) << path;
  }
}

TEST(PageFile, TheBuiltTableHoldsThePage) {
  const auto page = find_page_file(embedded_files(), "/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text(page->bytes.begin(), page->bytes.end());
  EXPECT_NE(text.find("id=\"root\""), std::string::npos);
}

}  // namespace
}  // namespace tavrel::shell
