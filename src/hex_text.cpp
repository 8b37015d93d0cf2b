/*
 * Turns bytes into upper-case hexadecimal text and back through one table, in which a digit's
 * position is its value.
 */
#include "hex_text.hpp"

#include <stdexcept>

namespace tovik {

namespace {

constexpr std::string_view DIGITS = "0123456789ABCDEF";

int digit_value(char digit) {
  const auto position = DIGITS.find(digit);
  if (position == std::string_view::npos) {
    throw std::invalid_argument("not an upper-case hexadecimal digit");
  }
  return static_cast<int>(position);
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex += DIGITS[byte >> 4U];
    hex += DIGITS[byte & 0x0FU];
  }
  return hex;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("hexadecimal text of odd length");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // Two digits give at most 15 * 16 + 15 = 255, so the cast loses nothing: "7F" is 7 * 16 + 15 =
    // 127.
    bytes.push_back(static_cast<std::uint8_t>(digit_value(hex[i]) * 16 + digit_value(hex[i + 1])));
  }
  return bytes;
}

std::string_view hex_piece(std::string_view hex, std::size_t first, std::size_t last) {
  // substr() throws for a start beyond the end, and a `last` below `first` could wrap the length
  // round to a huge count.
  if (first >= hex.size() || last < first) {
    return {};
  }
  return hex.substr(first, last - first + 1);
}

}  // namespace tovik
