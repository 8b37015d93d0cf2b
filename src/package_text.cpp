#include "package_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "failures.hpp"
#include "hex_text.hpp"

namespace tovik {

namespace {

// Where a second byte of a UTF-8 sequence may lie, given its first byte; the
// narrow ranges shut out overlong forms, surrogates and values past U+10FFFF.
struct SequenceRule {
  std::size_t length;
  std::uint8_t second_min;
  std::uint8_t second_max;
};

SequenceRule sequence_rule(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};  // a stray continuation, or an overlong two-byte lead
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0U) == 0x80U; }

std::string hex_byte(std::uint8_t value) { return to_hex(std::span(&value, 1)); }

/// An iconv conversion descriptor, closed on every path.
class Conversion {
 public:
  Conversion(const char* to, const char* from) : descriptor_(::iconv_open(to, from)) {
    if (descriptor_ == reinterpret_cast<iconv_t>(-1)) {  // NOLINT: iconv's own error value
      throw_system_error("iconv_open");
    }
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  // Closing a conversion descriptor frees memory and has no failure to act on.
  ~Conversion() { ::iconv_close(descriptor_); }

  /// Converts `input` whole; a character without a representation fails
  /// with EILSEQ.
  std::string convert(std::string_view input) {
    std::string result;
    char* in = const_cast<char*>(input.data());  // NOLINT: iconv's interface is not const
    std::size_t in_left = input.size();
    for (;;) {
      // Four bytes for each byte left and 16 more: the most that any
      // character set makes of UTF-8 (UTF-32 of ASCII, with a byte-order
      // mark, or the sequence that ends a stateful set). Back into UTF-8 a
      // byte can make more (nine, in TSCII): the rest then gets more room.
      const std::size_t done = result.size();
      result.resize(done + in_left * 4 + 16);
      char* out = result.data() + done;
      std::size_t out_left = result.size() - done;
      const bool whole =
          ::iconv(descriptor_, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) &&
          ::iconv(descriptor_, nullptr, nullptr, &out, &out_left) != static_cast<std::size_t>(-1);
      const int error = errno;
      result.resize(result.size() - out_left);
      if (whole) {
        return result;
      }
      if (error != E2BIG) {
        throw_system_error("iconv", error);
      }
    }
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const SequenceRule rule = sequence_rule(bytes[at]);
    if (rule.length == 0 || rule.length > bytes.size() - at) {
      return false;
    }
    if (rule.length > 1) {
      const std::uint8_t second = bytes[at + 1];
      if (second < rule.second_min || second > rule.second_max) {
        return false;
      }
      const auto rest = bytes.subspan(at + 2, rule.length - 2);
      if (!std::all_of(rest.begin(), rest.end(), is_continuation)) {
        return false;
      }
    }
    at += rule.length;
  }
  return true;
}

std::string escape_control_characters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    // U+0080-U+009F are the two-byte sequences C2 80 to C2 9F; in valid UTF-8
    // a C2 byte always starts a sequence.
    const bool c1_control = byte == 0xC2 && at + 1 < text.size() &&
                            static_cast<std::uint8_t>(text[at + 1]) >= 0x80 &&
                            static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
    if (c1_control) {
      escaped.append("\\x").append(hex_byte(static_cast<std::uint8_t>(text[++at])));
    } else if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F) {
      escaped.append("\\x").append(hex_byte(byte));
    } else {
      escaped += text[at];
    }
  }
  return escaped;
}

bool is_invariant_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '\0';
  });
}

std::string encode_package_text(std::string_view utf8, const std::string& codeset) {
  std::string encoded = Conversion(codeset.c_str(), "UTF-8").convert(utf8);
  // iconv says nothing of a character that it drops (glibc skips the tag
  // characters U+E0000-U+E007F) or approximates (only its count of
  // irreversible conversions tells): whatever does not come back is not
  // represented.
  if (Conversion("UTF-8", codeset.c_str()).convert(encoded) != utf8) {
    throw_system_error("iconv", EILSEQ);
  }
  return encoded;
}

}  // namespace tovik
