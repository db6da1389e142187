/*
 * Parses strict "major.minor.patch" text into three numbers, and reads the configured version
 * through that parser.
 */
#include "version.hpp"

#include <charconv>

#include "app_config.hpp"

namespace tavrel {

std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // Each part must start with a digit, and a zero followed by another digit is refused, so
    // "1.02.3" fails while "1.0.3" passes.
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9'))
      return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // A part too large for int, such as 3000000000, fails here.
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

SemanticVersion app_version() { return *parse_version(config::kVersion); }

}  // namespace tavrel
