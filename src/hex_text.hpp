#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

/// Upper-case hexadecimal text of `bytes`: two characters per byte, high
/// nibble first, digits 0-9 and A-F.
std::string to_hex(std::span<const std::uint8_t> bytes);

/// The bytes that `hex` spells. Throws std::invalid_argument when `hex` has an
/// odd length or a character that is not an upper-case hexadecimal digit.
std::vector<std::uint8_t> from_hex(std::string_view hex);

/// Characters `first` to `last` (both included) of `hex`, cut short where the
/// text ends: a range that lies wholly beyond the end gives an empty text.
std::string_view hex_piece(std::string_view hex, std::size_t first, std::size_t last);

}  // namespace tovik
