/*
 * Reads a call's named arguments out of its JSON body and turns every shape problem into an
 * ArgumentError whose text names the command and the key. Each public reader goes through lookup,
 * which rejects a raw-bytes body. Unless the argument may be absent, it then goes through
 * required. A missing key, an explicit null and a body that is not a JSON object all read as
 * absent, so required reports all three as missing.
 */
#include "args.hpp"

namespace tavrel {
namespace {

// Every message starts with the command, e.g. "invalid args for command read_file: missing
// required key path".
[[noreturn]] void fail(const Call& call, const std::string& what) {
  throw ArgumentError("invalid args for command " + call.name + ": " + what);
}

// The argument's value, or null when the key is absent.
const Json& lookup(const Call& call, const char* key) {
  // One shared null handed out by reference, so an absent key costs no copy.
  static const Json absent;
  const Json* args = std::get_if<Json>(&call.body);
  if (args == nullptr) fail(call, "expected named arguments, got raw bytes");
  // A JSON body that is not an object, such as an array, reads as absent for every key rather than
  // failing here.
  if (!args->is_object()) return absent;
  const auto it = args->find(key);
  return it == args->end() ? absent : *it;
}

const Json& required(const Call& call, const char* key) {
  const Json& value = lookup(call, key);
  if (value.is_null()) fail(call, std::string("missing required key ") + key);
  return value;
}

[[noreturn]] void wrong_type(const Call& call, const char* key, const char* expected) {
  fail(call, std::string("key ") + key + " must be " + expected);
}

}  // namespace

std::string text_arg(const Call& call, const char* key) {
  const Json& value = required(call, key);
  if (!value.is_string()) wrong_type(call, key, "a string");
  return value.get<std::string>();
}

std::vector<std::string> texts_arg(const Call& call, const char* key) {
  const Json& value = required(call, key);
  if (!value.is_array()) wrong_type(call, key, "a list of strings");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& entry : value) {
    // One non-string entry fails the whole list; an empty array gives an empty vector.
    if (!entry.is_string()) wrong_type(call, key, "a list of strings");
    texts.push_back(entry.get<std::string>());
  }
  return texts;
}

double number_arg(const Call& call, const char* key) {
  const Json& value = required(call, key);
  // Integers and floats both pass; an integer is converted to double.
  if (!value.is_number()) wrong_type(call, key, "a number");
  return value.get<double>();
}

std::optional<std::string> optional_text_arg(const Call& call, const char* key) {
  const Json& value = lookup(call, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) wrong_type(call, key, "a string or null");
  return value.get<std::string>();
}

}  // namespace tavrel
