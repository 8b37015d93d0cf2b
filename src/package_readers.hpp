#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

/// What the start of a package says about it.
struct PackageSummary {
  std::string type;       ///< "PS3", "PSP/Vita", "PSP", "PS Vita", "PS Mobile", "PS4", or a platform code.
  std::string rev;        ///< The revision in parentheses: "(Retail)", "(Debug)" or "(" code ")".
  std::string contentid;  ///< The content ID as UTF-8, NUL characters kept.

  bool operator==(const PackageSummary&) const = default;
};

/// A one-byte code, as hexadecimal text, and its name.
struct CodeName {
  std::string_view code;
  std::string_view name;
};

/// Revision codes of a PKG header (byte 4).
inline constexpr std::array<CodeName, 2> pkg_rev_type{{{"80", "Retail"}, {"00", "Debug"}}};

/// Key IDs (byte 231) that tell the handheld platforms of code 02 apart.
inline constexpr std::array<CodeName, 3> pkg_exthead_type{
    {{"01", "PSP"}, {"02", "PS Vita"}, {"04", "PS Mobile"}}};

/// The number of bytes the header reader reads from the start of a file.
inline constexpr std::size_t HEADER_SIZE = 232;

/// The NPDRM tail: the last bytes of a package, an embedded SHA-1 digest of
/// everything before them followed by zero padding.
inline constexpr std::size_t TAIL_SIZE = 32;

/// Decodes the first HEADER_SIZE bytes of `filename`. Returns no record when
/// its first four bytes are neither the PKG nor the PS4 magic. Throws
/// std::system_error when the file cannot be opened or read, and
/// tovik::decode_error when the content ID is not valid UTF-8.
std::optional<PackageSummary> get_pkg_header(const std::string& filename);

/// The upper-case hexadecimal text (64 characters) of the last TAIL_SIZE
/// bytes of `filename`. Reads those bytes and no more, so a file without an
/// end (a character device) cannot hold it up. Throws std::system_error when
/// the file cannot be opened, positioned or read, or holds fewer than
/// TAIL_SIZE bytes.
std::string get_pkg_npdrm_tail(const std::string& filename);

}  // namespace tovik
