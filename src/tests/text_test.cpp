/*
 * Tests the text helpers: lossy UTF-8 repair with its validity check, percent-decoding, errno
 * messages and file URI building. Each helper is checked as a pure function of its input against
 * an expected output.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavrel {
namespace {

struct LossyCase {
  std::string bytes;
  std::string text;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.bytes); }

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().text);
  // is_utf8 must be true exactly when the lossy pass leaves the bytes unchanged, so each row
  // checks both functions against one expectation.
  EXPECT_EQ(is_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// The replacement sequence that each invalid run is turned into.
const std::string R = "\xEF\xBF\xBD";

// A cut-off prefix of a valid sequence becomes one R, while bytes that can never belong to a valid
// sequence become one R each, hence two, three and four R in the marked rows. A NUL byte is valid
// and kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(LossyCase{"plain /Users/dj", "plain /Users/dj"},
                      LossyCase{"Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xA7", "Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xA7"},
                      LossyCase{"a\xFF" "b", "a" + R + "b"},
                      LossyCase{"\xC0\xAF", R + R},                   // overlong lead bytes are never valid
                      LossyCase{"\xE2\x80", R},                       // truncated sequence: one replacement
                      LossyCase{"\xE2\x80z", R + "z"},
                      LossyCase{"\xED\xA0\x80", R + R + R},           // surrogate
                      LossyCase{"\xF4\x90\x80\x80", R + R + R + R},   // beyond U+10FFFF
                      LossyCase{"\xF0\x9F\x8E", R},
                      LossyCase{std::string("nul\0ok", 6), std::string("nul\0ok", 6)}));

struct DecodeCase {
  const char* encoded;
  std::string decoded;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.encoded); }

class PercentDecode : public ::testing::TestWithParam<DecodeCase> {};

// Only a percent followed by two hex digits, in either case, is decoded. Otherwise the percent
// stays literal and scanning resumes at the next character, so in "%%41" the second percent still
// starts a triple. "%00" yields a real NUL byte.
TEST_P(PercentDecode, DecodesOnlyCompleteHexTriples) { EXPECT_EQ(percent_decode(GetParam().encoded), GetParam().decoded); }

INSTANTIATE_TEST_SUITE_P(Cases, PercentDecode,
                         ::testing::Values(DecodeCase{"%2FUsers%2Fdj%20set", "/Users/dj set"},
                                           DecodeCase{"%%41", "%A"},
                                           DecodeCase{"a%4", "a%4"},
                                           DecodeCase{"a%", "a%"},
                                           DecodeCase{"%zz%41", "%zzA"},
                                           DecodeCase{"%4g", "%4g"},
                                           DecodeCase{"%c3%A9", "\xC3\xA9"},
                                           DecodeCase{"x%00y", std::string("x\0y", 3)},
                                           DecodeCase{"", ""}));

// The expected text is the standard errno message followed by " (os error N)" with the number.
TEST(SystemErrorText, IsTheDescriptionAndTheNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

// Letters, digits, unreserved marks and slash stay. Every other byte, including each byte of a
// multi-byte character, becomes % plus two uppercase hex digits.
TEST(FileUri, EscapesEverythingButUnreservedAndSlash) {
  EXPECT_EQ(file_uri("/home/dj/Friday Set #2/caf\xC3\xA9.wav"), "file:///home/dj/Friday%20Set%20%232/caf%C3%A9.wav");
}

}  // namespace
}  // namespace tavrel
