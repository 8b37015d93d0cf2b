#pragma once

#include <cstdint>
#include <string>

#include "output.hpp"

namespace tovik {

/// The number of bytes the digest reads and feeds at a time, and the most it
/// ever holds of the file.
inline constexpr std::int64_t BUF_SIZE = 65536;

/// Which bytes of a package the digest covers.
enum class DigestSpan {
  all_but_tail,  ///< Everything before the NPDRM tail (the last 32 bytes).
  whole_file,    ///< Every byte (PS4 packages, which carry no such tail).
};

/// The number a progress text shows before a block, not yet rounded: the
/// share of the file's `file_size` bytes, in percent, that is digested or
/// left out as the tail before that block, `hashable_size` bytes being still
/// to digest. Never negative: a whole-file digest begins at 0, never at -0.
double progress_percentage(std::int64_t hashable_size, std::int64_t file_size);

/// The SHA-1 digest of `filename` over `span`, as 40 upper-case hexadecimal
/// characters. The span is planned from the file's size at the start: a file
/// that shrinks meanwhile gives the digest of the bytes that were there, one
/// that grows is digested only as far as planned. Before each block it writes
/// the progress text "Calculating SHA1: P%\r" to `out`, P being
/// progress_percentage() rounded half to even (a small package's first
/// text can read 1%, its tail being counted as done); each text is
/// written, a repeat of the one before too, but formatted only when its
/// percentage changes. Throws std::system_error when the file cannot be
/// queried, opened or read, tovik::nothing_to_digest when the span is empty,
/// and whatever `out` throws (tovik::interrupted among them), which stops the
/// digest before its next block.
std::string get_pkg_hash(Output& out, const std::string& filename,
                         DigestSpan span = DigestSpan::all_but_tail);

}  // namespace tovik
