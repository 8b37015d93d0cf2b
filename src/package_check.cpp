#include "package_check.hpp"

#include <algorithm>
#include <array>

#include "failures.hpp"
#include "hex_text.hpp"
#include "package_digest.hpp"
#include "package_readers.hpp"
#include "package_text.hpp"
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

/// `text` (UTF-8) in the character set of `out`: only text that is not the
/// same in every character set needs the locale's set up, and converted.
std::string in_character_set(Output& out, const std::string& text) {
  if (is_invariant_text(text)) {
    return text;
  }
  return encode_package_text(text, out.character_set());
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

}  // namespace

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
  // Escaped while it is still the UTF-8 that the escaping reads; so a control
  // character that the locale's character set lacks (ASCII has no C1
  // control) is written as text instead of failing the check.
  const std::string content_id = escape_control_characters(PKG->contentid);
  out.write(line("     Content ID : ", in_character_set(out, content_id)));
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
