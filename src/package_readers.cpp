#include "package_readers.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "failures.hpp"
#include "hex_text.hpp"
#include "input_file.hpp"
#include "package_text.hpp"

namespace tovik {

namespace {

constexpr std::string_view PKG_MAGIC = "7F504B47";  // 0x7F "PKG"
constexpr std::string_view PS4_MAGIC = "7F434E54";  // 0x7F "CNT"

// Hexadecimal text positions (both ends included) of the header fields.
struct Field {
  std::size_t first;
  std::size_t last;
};
constexpr Field MAGIC{0, 7};
constexpr Field REVISION{8, 9};
constexpr Field PLATFORM{14, 15};
constexpr Field PKG_CONTENT_ID{96, 167};   // bytes 48-83
constexpr Field PS4_CONTENT_ID{128, 199};  // bytes 64-99
constexpr Field KEY_ID{462, 463};

std::string_view field(std::string_view header, Field where) {
  return hex_piece(header, where.first, where.last);
}

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<CodeName, N>& table, std::string_view code) {
  const auto* entry =
      std::find_if(table.begin(), table.end(), [code](const CodeName& row) { return row.code == code; });
  if (entry == table.end()) {
    return std::nullopt;
  }
  return entry->name;
}

std::string decode_content_id(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = from_hex(hex);
  if (!is_valid_utf8(bytes)) {
    throw decode_error();
  }
  return {bytes.begin(), bytes.end()};
}

std::string platform_name(std::string_view header) {
  const std::string_view code = field(header, PLATFORM);
  if (code == "01") {
    return "PS3";
  }
  if (code == "02") {
    return std::string(look_up(pkg_exthead_type, field(header, KEY_ID)).value_or("PSP/Vita"));
  }
  return std::string(code);
}

// GCC 12 at -O3 finds that the copy inside this operator+ may overlap its
// source (-Wrestrict, in char_traits.h), which it cannot: a known false
// positive of that compiler's. Off for this function alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string in_parentheses(std::string_view text) { return "(" + std::string(text) + ")"; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string read_header_text(const std::string& filename) {
  InputFile pkg_file(filename);
  std::array<std::uint8_t, HEADER_SIZE> bytes{};
  const std::size_t count = pkg_file.read_up_to(bytes);
  pkg_file.close();
  return to_hex(std::span(bytes).first(count));
}

}  // namespace

std::optional<PackageSummary> get_pkg_header(const std::string& filename) {
  const std::string header = read_header_text(filename);
  const std::string_view magic_num = field(header, MAGIC);
  const std::string_view pkg_rev = field(header, REVISION);
  if (magic_num == PKG_MAGIC) {
    return PackageSummary{.type = platform_name(header),
                          .rev = in_parentheses(look_up(pkg_rev_type, pkg_rev).value_or(pkg_rev)),
                          .contentid = decode_content_id(field(header, PKG_CONTENT_ID))};
  }
  if (magic_num == PS4_MAGIC) {
    return PackageSummary{.type = "PS4",
                          .rev = in_parentheses(pkg_rev),
                          .contentid = decode_content_id(field(header, PS4_CONTENT_ID))};
  }
  return std::nullopt;
}

std::string get_pkg_npdrm_tail(const std::string& filename) {
  InputFile pkg_file(filename);
  pkg_file.seek_before_end(static_cast<std::int64_t>(TAIL_SIZE));
  std::array<std::uint8_t, TAIL_SIZE> npdrm_tail{};
  const std::size_t count = pkg_file.read_up_to(npdrm_tail);
  pkg_file.close();
  if (count < TAIL_SIZE) {
    // A file that reports no end to seek from (such as /dev/null) gives
    // fewer bytes than a tail holds: it is as short as any other short file.
    throw_system_error("short package tail", EINVAL);
  }
  return to_hex(npdrm_tail);
}

}  // namespace tovik
