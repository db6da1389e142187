#pragma once

#include <optional>
#include <string_view>

namespace tavrel {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// "major.minor.patch" with no leading zeros and nothing after it.
std::optional<SemanticVersion> parse_version(std::string_view text);

// The configuration's version.
SemanticVersion app_version();

}  // namespace tavrel
