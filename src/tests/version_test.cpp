/*
 * Checks that app_version reports 1.1.0 and that parse_version accepts only plain decimal
 * major.minor.patch.
 */
#include "version.hpp"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(Version, ConfigurationVersionIsOneOneZero) {
  const SemanticVersion v = app_version();
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 1);
  EXPECT_EQ(v.patch, 0);
}

TEST(Version, RejectsWhatIsNotPlainMajorMinorPatch) {
  // Missing or extra parts, leading zeros, suffixes and whitespace are all rejected.
  for (const char* text : {"", "1", "1.1", "1.1.0.0", "01.1.0", "1.1.0-beta", "1..0", "a.b.c", "1.1.", " 1.1.0"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_version("10.0.12").has_value());
}

}  // namespace
}  // namespace tavrel
