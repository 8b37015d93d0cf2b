#pragma once

#include <string_view>

namespace tovik {

/// ANSI style codes of the report. They are written whether or not standard
/// output is a terminal: captured reports keep their colours.
struct StyleCodes {
  std::string_view GRN;    ///< 256-colour palette entry 41, a green.
  std::string_view WARN;   ///< 256-colour palette entry 178, an amber.
  std::string_view FAIL;   ///< 256-colour palette entry 203, a light red.
  std::string_view CLR;    ///< Resets all attributes.
  std::string_view BOLD;   ///< Bold.
  std::string_view ULINE;  ///< Underline.
};

inline constexpr StyleCodes COL{
    .GRN = "\x1b[38;5;41m",
    .WARN = "\x1b[38;5;178m",
    .FAIL = "\x1b[38;5;203m",
    .CLR = "\x1b[0m",
    .BOLD = "\x1b[1m",
    .ULINE = "\x1b[4m",
};

}  // namespace tovik
