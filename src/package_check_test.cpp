#include "package_check.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tovik {
namespace {

TEST(CompareHashes, WritesOneColouredVerdictLine) {
  const std::string digest = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  testing::CapturedOutput match;
  EXPECT_TRUE(compare_hashes(match.out(), digest, digest));
  EXPECT_EQ(match.text(), "\x1b[38;5;41mChecksums match!\x1b[0m\n");

  for (const std::string& other : {std::string("A9993E364706816ABA3E25717850C26C9CD0D89E"),
                                   std::string("a9993e364706816aba3e25717850c26c9cd0d89d"), std::string()}) {
    testing::CapturedOutput mismatch;
    EXPECT_FALSE(compare_hashes(mismatch.out(), digest, other));
    EXPECT_EQ(mismatch.text(), "\x1b[38;5;203mChecksums do not match!\x1b[0m\n");
  }
}

}  // namespace
}  // namespace tovik
