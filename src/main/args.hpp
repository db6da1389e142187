// Reading a call's named arguments, with the shell's own error texts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell.hpp"

namespace tavrel {

// A missing or mistyped argument, or raw bytes where named arguments were expected.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string text_arg(const Call& call, const char* key);
std::vector<std::string> texts_arg(const Call& call, const char* key);
double number_arg(const Call& call, const char* key);
// Absent or null: none.
std::optional<std::string> optional_text_arg(const Call& call, const char* key);

}  // namespace tavrel
