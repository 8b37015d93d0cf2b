#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Text read from a package (the content ID): whether it is valid UTF-8, its
// control characters spelled out, and its encoding into the character set
// that the report is written in.

namespace tovik {

/// True when `bytes` is valid UTF-8 as RFC 3629 defines it: no overlong form,
/// no encoded surrogate, nothing above U+10FFFF, no stray continuation byte
/// and no sequence cut off at the end.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

/// `text` (UTF-8) with each control character but NUL (U+0001-U+001F,
/// U+007F, U+0080-U+009F) spelled "\xHH" with its code point in upper-case
/// hex, so that text from a package cannot steer the terminal.
std::string escape_control_characters(std::string_view text);

/// True when `text` holds only characters that every character set a locale
/// can be made of writes as ASCII does (of ISO 646's invariant ones): ASCII's
/// letters and digits, '-', '_' and NUL, of which content IDs are made. Such
/// text needs no conversion, nor the locale set up.
bool is_invariant_text(std::string_view text);

/// `utf8` converted into the character set `codeset` (an iconv name such as
/// "UTF-8" or "ANSI_X3.4-1968"). Throws std::system_error with EILSEQ when a
/// character has no exact representation there: iconv refuses it,
/// approximates it or drops it, so that the text does not convert back
/// whole. Throws std::system_error when the conversion cannot be set up.
std::string encode_package_text(std::string_view utf8, const std::string& codeset);

}  // namespace tovik
