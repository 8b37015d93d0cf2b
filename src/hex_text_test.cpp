/*
 * Takes all 256 byte values to text and back, then pins the edges: refused texts, views that end
 * inside a longer text, and ranges that run past the end. The later tests walk tables of cases and
 * stream the input into most failure messages, so that a failing row can be told from the others.
 */
#include "hex_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovik {
namespace {

TEST(HexText, SpellsEveryByteInUpperCaseHighNibbleFirst) {
  std::vector<std::uint8_t> every_byte(256);
  for (std::size_t i = 0; i < every_byte.size(); ++i) {
    every_byte[i] = static_cast<std::uint8_t>(i);
  }
  const std::string hex = to_hex(every_byte);
  ASSERT_EQ(hex.size(), 512U);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Byte n starts at character 2n: 0xFE is 2 * 127, and 0x156 is 2 * 171, where 171 is 0xAB.
  EXPECT_EQ(hex.substr(0xFE, 6), "7F8081");
  EXPECT_EQ(hex.substr(0x156, 2), "AB");
  EXPECT_EQ(hex.substr(508), "FEFF");
  EXPECT_EQ(from_hex(hex), every_byte);
  EXPECT_EQ(to_hex({}), "");
}

TEST(HexText, RefusesTextThatIsNotUpperCaseHexOfEvenLength) {
  // "A", "7F5" and " 7F" already fail on their odd length; the others have an even length and fail
  // on a digit.
  for (const std::string_view bad : {"A", "ab", "0G", "7F5", " 7F", "7f"}) {
    EXPECT_THROW(from_hex(bad), std::invalid_argument) << bad;
  }
}

TEST(HexText, ReadsOnlyTheCharactersOfAViewIntoALongerText) {
  // Fields are cut from the header's text as views: the characters after a
  // view's end are there in memory, but are not part of it.
  const std::string_view text = "7F504B47";
  struct Case {
    std::size_t length;
    std::vector<std::uint8_t> bytes;  // empty for a view of odd length, which is refused
  };
  const Case cases[] = {
      {1, {}}, {2, {0x7F}}, {3, {}}, {4, {0x7F, 0x50}}, {5, {}}, {6, {0x7F, 0x50, 0x4B}}, {7, {}},
  };
  for (const Case& c : cases) {
    const std::string_view view = text.substr(0, c.length);
    if (c.bytes.empty()) {
      EXPECT_THROW(from_hex(view), std::invalid_argument) << view;
    } else {
      EXPECT_EQ(from_hex(view), c.bytes) << view;
    }
    EXPECT_EQ(hex_piece(view, 0, 7), view);
    // Asks for four characters from the view's last one on, and must get just that one: at length
    // 3, characters 2 to 5 give "5".
    EXPECT_EQ(hex_piece(view, c.length - 1, c.length + 2), text.substr(c.length - 1, 1)) << view;
    EXPECT_EQ(hex_piece(view, c.length, c.length + 2), "") << view;
  }
  // Zero is an even length, so the empty view is accepted. It stands outside the table, where
  // empty bytes mean a refusal and `c.length - 1` would wrap.
  EXPECT_TRUE(from_hex(text.substr(0, 0)).empty());
}

TEST(HexText, PieceHoldsOnlyTheCharactersThatExist) {
  struct Case {
    std::string_view text;
    std::size_t first;
    std::size_t last;
    std::string_view piece;
  };
  const Case cases[] = {
      {"0123456789", 0, 3, "0123"}, {"0123456789", 8, 9, "89"}, {"0123456789", 8, 20, "89"},
      {"0123456789", 10, 20, ""},   {"0123456789", 40, 63, ""}, {"", 0, 7, ""},
      {"0123456789", 5, 5, "5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex_piece(c.text, c.first, c.last), c.piece) << c.text << " " << c.first << "-" << c.last;
  }
}

}  // namespace
}  // namespace tovik
