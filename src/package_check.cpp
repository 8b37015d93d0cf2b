#include "package_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "failures.hpp"
#include "hex_text.hpp"
#include "package_digest.hpp"
#include "package_readers.hpp"
#include "style_codes.hpp"

namespace tovik {

namespace {

// The types whose packages carry an embedded digest in their tail.
constexpr std::array<std::string_view, 5> digestible{"PS3", "PSP/Vita", "PSP", "PS Vita", "PS Mobile"};

bool is_digestible(std::string_view type) {
  return std::find(digestible.begin(), digestible.end(), type) != digestible.end();
}

bool is_all_zero(std::string_view hex) {
  return !hex.empty() && hex.find_first_not_of('0') == std::string_view::npos;
}

std::string line(std::string_view label, std::string_view value) {
  std::string text;
  text.reserve(label.size() + value.size() + 1);
  text.append(label).append(value).append("\n");
  return text;
}

/// The NPDRM tail cut into the embedded digest (bytes 0-19) and its padding
/// (bytes 20-31), with the two zero tests the report depends on.
struct TailParts {
  std::string_view whole;
  std::string_view pkg_tail_hash;
  bool tail_hash_zeroed;
  bool tail_pad_zeroed;
};

TailParts split_tail(std::string_view pkg_npdrm_tail) {
  const std::string_view pkg_tail_hash = hex_piece(pkg_npdrm_tail, 0, 39);
  return {.whole = pkg_npdrm_tail,
          .pkg_tail_hash = pkg_tail_hash,
          .tail_hash_zeroed = is_all_zero(pkg_tail_hash),
          .tail_pad_zeroed = is_all_zero(hex_piece(pkg_npdrm_tail, 40, 63))};
}

/// The embedded digest when the tail looks like one, the notice and the raw
/// tail otherwise.
void write_embedded_digest(Output& out, const TailParts& tail) {
  if (!tail.tail_hash_zeroed && tail.tail_pad_zeroed) {
    out.write(line(" Package Digest : ", tail.pkg_tail_hash));
    return;
  }
  std::string notice;
  notice.append(COL.WARN).append("Notice:").append(COL.CLR);
  out.write(line(notice, " Package does not seem to contain an embedded Package Digest for comparison:"));
  out.write(line("   Package Tail : ", tail.whole));
}

std::string hex_byte(std::uint8_t value) { return to_hex(std::span(&value, 1)); }

}  // namespace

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

bool compare_hashes(Output& out, std::string_view hash_1, std::string_view hash_2) {
  const bool equal = hash_1 == hash_2;
  std::string verdict;
  if (equal) {
    verdict.append(COL.GRN).append("Checksums match!").append(COL.CLR);
  } else {
    verdict.append(COL.FAIL).append("Checksums do not match!").append(COL.CLR);
  }
  verdict += '\n';
  out.write(verdict);
  return equal;
}

Verdict check_pkg(Output& out, const std::string& pkg_name) {
  const auto PKG = get_pkg_header(pkg_name);
  const std::string pkg_npdrm_tail = get_pkg_npdrm_tail(pkg_name);
  const TailParts tail = split_tail(pkg_npdrm_tail);
  if (!PKG) {
    throw not_a_package();
  }
  out.write(line("   Package Type : ", PKG->type + " " + PKG->rev));
  out.write(line("     Content ID : ", out.encode_package_text(escape_control_characters(PKG->contentid))));
  std::string pkg_sha1sum;
  const bool carries_digest = is_digestible(PKG->type);
  if (carries_digest) {
    write_embedded_digest(out, tail);
    pkg_sha1sum = get_pkg_hash(out, pkg_name, DigestSpan::all_but_tail);
  } else if (PKG->type == "PS4") {
    pkg_sha1sum = get_pkg_hash(out, pkg_name, DigestSpan::whole_file);
  } else {
    throw unsupported_package();
  }
  out.write(line("Calculated SHA1 : ", pkg_sha1sum));
  if (!carries_digest || (tail.tail_hash_zeroed && tail.tail_pad_zeroed)) {
    return Verdict::not_compared;
  }
  return compare_hashes(out, pkg_sha1sum, tail.pkg_tail_hash) ? Verdict::match : Verdict::mismatch;
}

}  // namespace tovik
