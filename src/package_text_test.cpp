#include "package_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "test_support.hpp"

namespace tovik {
namespace {

using testing::Bytes;

TEST(Utf8, AcceptsExactlyWhatRfc3629Allows) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii_and_nul", {'A', 0x00, 'z', 0x7F}, true},
      {"two_byte", {0xC2, 0x80, 0xDF, 0xBF}, true},
      {"three_byte", {0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBF}, true},
      {"four_byte", {0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}, true},
      // Leads F1-F3 take any continuation as their second byte: U+40000 and
      // up begin with 80-8F there, which F0 and F4 refuse.
      {"four_byte_f1_to_f3_low_second", {0xF1, 0x80, 0x80, 0x80, 0xF2, 0x8F, 0xBF, 0xBF}, true},
      {"four_byte_f3_whole_range", {0xF3, 0x80, 0x80, 0x80, 0xF3, 0xBF, 0xBF, 0xBF}, true},
      {"overlong_two_byte", {0xC0, 0x80}, false},
      {"overlong_two_byte_c1", {0xC1, 0xBF}, false},
      {"overlong_three_byte", {0xE0, 0x9F, 0xBF}, false},
      {"overlong_four_byte", {0xF0, 0x8F, 0xBF, 0xBF}, false},
      {"surrogate_high", {0xED, 0xA0, 0x80}, false},
      {"surrogate_low", {0xED, 0xBF, 0xBF}, false},
      {"above_10ffff", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lead_f5", {0xF5, 0x80, 0x80, 0x80}, false},
      {"lead_ff", {0xFF}, false},
      {"stray_continuation", {'A', 0x80, 'B'}, false},
      {"missing_continuation", {0xE2, 0x82, 'A'}, false},
      // A lead byte where a continuation belongs: with the byte after it it
      // would make a character, and taken as a continuation it would leave
      // ASCII after it.
      {"lead_after_lead_three", {0xE2, 0x82, 0xC3, 0xA9}, false},
      {"lead_after_lead_three_then_ascii", {0xE2, 0x82, 0xC3, 'A'}, false},
      {"lead_after_lead_four", {0xF0, 0x9F, 0x8E, 0xC3, 0xA9}, false},
      {"lead_after_lead_four_then_ascii", {0xF0, 0x9F, 0xE2, 0x82, 'A'}, false},
      {"lead_after_lead_second", {0xE2, 0xC3, 0xA9}, false},
      // The same with nothing after it that a wrong count could trip over.
      {"ascii_for_second_of_two", {0xC3, 'A'}, false},
      {"lead_for_third_of_three", {0xE2, 0x82, 0xC3}, false},
      {"lead_for_fourth_of_four", {0xF0, 0x9F, 0x8E, 0xF0}, false},
      {"cut_off_two", {'A', 0xC3}, false},
      {"cut_off_four", {0xF0, 0x9F, 0x8E}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
  }
}

TEST(EscapeControlCharacters, SpellsOutEveryControlCharacterButNul) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {std::string(testing::SAMPLE_CONTENT_ID), std::string(testing::SAMPLE_CONTENT_ID)},
      {"\x1b[38;5;41mChecksums match!\x1b[0m\n\x1b[8m",
       "\\x1B[38;5;41mChecksums match!\\x1B[0m\\x0A\\x1B[8m"},
      {"a\rb\tc\x01\x1F\x7F", "a\\x0Db\\x09c\\x01\\x1F\\x7F"},
      {std::string("A\0B\0", 4), std::string("A\0B\0", 4)},
      {"\xC2\x80 \xC2\x9B[2J \xC2\x9F", "\\x80 \\x9B[2J \\x9F"},
      // Printable characters stay, also those whose encoding holds bytes 80-9F.
      {"\xC2\xA0 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE \\x41 ~",
       "\xC2\xA0 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE \\x41 ~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_control_characters(c.text), c.escaped);
  }
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}

TEST(EncodePackageText, ConvertsIntoTheCharacterSetOrFailsWithEilseq) {
  struct Case {
    const char* codeset;
    std::string utf8;
    std::string encoded;  // empty: the text cannot be represented exactly
  };
  const Case cases[] = {
      {"UTF-8", "UP0001-\xC3\xA9\xE2\x82\xAC", "UP0001-\xC3\xA9\xE2\x82\xAC"},
      {"ANSI_X3.4-1968", std::string("UP0001\0\0", 8), std::string("UP0001\0\0", 8)},
      {"ANSI_X3.4-1968", "UP0001-\xC3\xA9", ""},
      {"ANSI_X3.4-1968", "\xC2\x85", ""},  // a C1 control is no ASCII: it must be escaped before
      {"ISO-8859-1", "UP0001-\xC3\xA9", "UP0001-\xE9"},
      {"ISO-8859-1", "UP0001-\xE2\x82\xAC", ""},
      // Text that grows: two bytes of UTF-8 become four of GB18030 (a whole
      // content ID of them here) or three of EUC-JP.
      {"GB18030", repeated("\xC3\x80", 18), repeated("\x81\x30\x86\x38", 18)},  // U+00C0
      {"EUC-JP", "UP-\xC3\xA9\xC3\xA9", "UP-\x8F\xAB\xB1\x8F\xAB\xB1"},
      // A character that iconv could only approximate ("e" or "?" for "é")
      // is as good as none: the content ID would be shown wrong.
      {"ANSI_X3.4-1968//TRANSLIT", "UP0001-CAF\xC3\xA9", ""},
      {"ISO-8859-1//TRANSLIT", "UP0001-\xE2\x82\xAC", ""},
      // A tag character (U+E0041 here), which glibc's iconv drops without a
      // word, is no more shown than one that it refuses; UTF-8 keeps it.
      {"ANSI_X3.4-1968", "UP0001-\xF3\xA0\x81\x81", ""},
      {"EUC-JP", "UP-\xC3\xA9\xF3\xA0\x81\x81", ""},
      {"UTF-8", "UP0001-\xF3\xA0\x81\x81", "UP0001-\xF3\xA0\x81\x81"},
      // One byte of TSCII is three characters, nine bytes of UTF-8 (U+0B95
      // U+0BCD U+0BB7).
      {"TSCII", repeated("\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\xB7", 4), "\x87\x87\x87\x87"},
  };
  for (const Case& c : cases) {
    if (c.encoded.empty()) {
      try {
        ADD_FAILURE() << c.codeset << " took " << c.utf8 << " as " << encode_package_text(c.utf8, c.codeset);
      } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), EILSEQ) << c.codeset << " " << c.utf8;
      }
    } else {
      EXPECT_EQ(encode_package_text(c.utf8, c.codeset), c.encoded) << c.codeset;
    }
  }
}

TEST(InvariantText, IsAsciiLettersDigitsHyphenUnderscoreAndNulAlone) {
  const struct {
    std::string text;
    bool invariant;
  } cases[] = {
      {"UP0001-TOVK00001_00-SAMPLEPS3PACKAGE", true},
      {std::string("UP0001-ab\0\0", 11), true},
      {"", true},
      {"AZaz09", true},
      // An escape's backslash and the tilde are letters in national variants
      // of ISO 646; space and full stop are left to the conversion too; and
      // text beyond ASCII is more than one byte.
      {"UP0001\\x1B", false},
      {"UP0001~", false},
      {"UP 0001", false},
      {"UP0001.", false},
      {"UP0001-CAF\xC3\x89", false},
      // Just past each range.
      {"@", false},
      {"[", false},
      {"`", false},
      {"{", false},
      {"/", false},
      {":", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_invariant_text(c.text), c.invariant) << c.text;
  }
}

TEST(EncodePackageText, AnUnknownCharacterSetIsAFailure) {
  EXPECT_THROW(static_cast<void>(encode_package_text("UP0001", "NO-SUCH-CHARSET")), std::system_error);
}

}  // namespace
}  // namespace tovik
