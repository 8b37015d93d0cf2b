/*
 * Runs the whole package check and its verdict line against captured output, so the exact bytes a
 * user would see are compared, colour codes and NUL padding included.
 */
#include "package_check.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tovik {
namespace {

TEST(CheckPackage, EscapesTheContentIdsControlsBeforeItIsEncodedForTheLocale) {
  // U+0085 and U+009B: controls that ASCII cannot show and Latin-1 has as
  // the single bytes 85 and 9B. Escaped first, they are ASCII in every
  // character set.
  const std::string id = "UP0001-\xC2\x85\xC2\x9B-TOVK";
  // The padding is counted on the raw ID: 16 bytes, each control taking two, leave 20 NULs to fill
  // the 36-byte field. Escaping lengthens the shown text but not that count, and the NULs are kept
  // in the report.
  const std::string shown = "UP0001-\\x85\\x9B-TOVK" + std::string(36 - id.size(), '\0');
  const testing::TempDir dir;
  const std::string path =
      dir.write("controls.pkg", builder::with_digest_tail(builder::concatenate(
                                    builder::pkg_header({.content_id = id}), builder::filler(600, 9))));
  for (const char* codeset : {"ANSI_X3.4-1968", "ISO-8859-1", "UTF-8"}) {
    testing::CapturedOutput captured(codeset);
    EXPECT_EQ(check_pkg(captured.out(), path), Verdict::match) << codeset;
    EXPECT_NE(captured.text().find("     Content ID : " + shown + "\n"), std::string::npos) << codeset;
  }
}

TEST(CompareHashes, WritesOneColouredVerdictLine) {
  const std::string digest = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  testing::CapturedOutput match;
  EXPECT_TRUE(compare_hashes(match.out(), digest, digest));
  EXPECT_EQ(match.text(), "\x1b[38;5;41mChecksums match!\x1b[0m\n");

  // One differing last digit, the same digits in lower case, and no digest: equality is that of
  // the exact text, so even a difference in case alone is a mismatch.
  for (const std::string& other : {std::string("A9993E364706816ABA3E25717850C26C9CD0D89E"),
                                   std::string("a9993e364706816aba3e25717850c26c9cd0d89d"), std::string()}) {
    testing::CapturedOutput mismatch;
    EXPECT_FALSE(compare_hashes(mismatch.out(), digest, other));
    EXPECT_EQ(mismatch.text(), "\x1b[38;5;203mChecksums do not match!\x1b[0m\n");
  }
}

}  // namespace
}  // namespace tovik
