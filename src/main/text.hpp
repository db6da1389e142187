// Small text helpers shared by the commands, the panels and the links.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// "%XY" with two hex digits becomes that byte; every other character stands for itself.
std::string percent_decode(std::string_view text);

// A path as a file URI, with every byte outside the unreserved set and "/" escaped.
std::string file_uri(std::string_view path);

// The system's description of `error` followed by " (os error N)".
std::string system_error_text(int error);

// What the host answers where a path or argument holds U+0000 and cannot reach the system.
inline constexpr const char* kZeroByteInPath = "file name contained an unexpected NUL byte";
inline constexpr const char* kZeroByteInArgument = "nul byte found in provided data";

}  // namespace tavrel
