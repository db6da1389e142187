/*
 * Validates and repairs UTF-8, percent-decodes and percent-encodes path text for file URIs, and
 * formats system error numbers. sequence_length is the single validator behind is_utf8 and
 * utf8_lossy. It accepts only well-formed sequences, with no overlong forms, surrogates or code
 * points above U+10FFFF. On an error it returns the length of the maximal invalid prefix, so
 * utf8_lossy replaces each such prefix with one U+FFFD.
 */
#include "text.hpp"

#include <system_error>

namespace tavrel {
namespace {

// Length of the well-formed sequence starting at `i`, or the length of its maximal invalid
// prefix as a negative number (at least 1 byte is always consumed).
int sequence_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    // Restricting only the second byte's range excludes overlong forms after E0 and F0, surrogates
    // after ED, and code points above U+10FFFF after F4.
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // Lone continuation bytes and C0, C1 and F5 to FF start no sequence.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end counts as invalid: a trailing E2 82 gives -2 and becomes one
    // replacement.
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    const unsigned char first_lo = k == 1 ? lo : 0x80;
    const unsigned char first_hi = k == 1 ? hi : 0xBF;
    if (c < first_lo || c > first_hi) return -k;
  }
  return need + 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // The UTF-8 bytes of U+FFFD.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two following hex digits is copied literally: "a%2Fb" gives "a/b", while "%zz"
    // stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string file_uri(std::string_view path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Only unreserved characters and "/" are kept, so a space becomes %20 and the two bytes of "é"
    // become %C3%A9.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string system_error_text(int error) {
  // The system's message for the number, followed by " (os error N)".
  return std::error_code(error, std::system_category()).message() + " (os error " + std::to_string(error) + ")";
}

}  // namespace tavrel
