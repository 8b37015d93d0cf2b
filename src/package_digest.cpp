#include "package_digest.hpp"

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "failures.hpp"
#include "hex_text.hpp"
#include "input_file.hpp"
#include "package_readers.hpp"
#include "read_ahead.hpp"

namespace tovik {

namespace {

/// A SHA-1 digest in the making, Nettle's (which picks the CPU's SHA
/// instructions by itself).
class Sha1 {
 public:
  Sha1() { sha1_init(&context_); }

  void update(std::span<const std::uint8_t> bytes) { sha1_update(&context_, bytes.size(), bytes.data()); }

  std::array<std::uint8_t, SHA1_DIGEST_SIZE> final() {
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&context_, digest.size(), digest.data());
    return digest;
  }

 private:
  sha1_ctx context_{};
};

/// One block of the file, aligned to a page for the kernel's copy.
struct alignas(4096) Block {
  std::array<std::uint8_t, BUF_SIZE> bytes;
};

/// Room for the longest progress text, "Calculating SHA1: 100%\r".
using ProgressText = std::array<char, 32>;

std::string_view format_progress(ProgressText& text, double percentage) {
  // %.0f rounds its halves to even.
  const int length = std::snprintf(text.data(), text.size(), "Calculating SHA1: %.0f%%\r", percentage);
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
    throw std::logic_error("progress text does not fit");
  }
  return {text.data(), static_cast<std::size_t>(length)};
}

/// The progress texts of one digest, one before each block. A percentage
/// moves once every 1% of the file, so most texts repeat the one before and
/// are written again without being formatted again. Each is still written,
/// and so on a terminal delivered, on its own.
class Progress {
 public:
  Progress(Output& out, std::int64_t file_size) : out_(out), file_size_(file_size) {}
  Progress(const Progress&) = delete;  // shown_ points into its own text_
  Progress& operator=(const Progress&) = delete;
  ~Progress() = default;

  /// Writes the text for a file with `hashable_size` bytes still to digest.
  void write_before_block(std::int64_t hashable_size) {
    const double percentage = progress_percentage(hashable_size, file_size_);
    // %.0f rounds to an integer as nearbyint() does, in the same rounding
    // mode, so an equal rounded value is an equal text.
    const double rounded = std::nearbyint(percentage);
    if (shown_.empty() || rounded != shown_rounded_) {
      shown_ = format_progress(text_, percentage);
      shown_rounded_ = rounded;
    }
    out_.write(shown_);
  }

 private:
  Output& out_;
  std::int64_t file_size_;
  ProgressText text_{};
  std::string_view shown_;  // the text written last, in text_
  double shown_rounded_ = 0;
};

}  // namespace

double progress_percentage(std::int64_t hashable_size, std::int64_t file_size) {
  // The bytes done are counted as an integer, so the share cannot come out
  // below zero, as 100 less the share still to do can by a rounding (-0 for
  // some files over 256 TiB). True division in double precision; the
  // product is taken in double too: exact for every file below 90 TB, and
  // unlike a 64-bit integer product it cannot overflow for a sparse file of
  // exabytes.
  return 100.0 * static_cast<double>(file_size - hashable_size) / static_cast<double>(file_size);
}

std::string get_pkg_hash(Output& out, const std::string& filename, DigestSpan span) {
  std::int64_t block_size = BUF_SIZE;
  Sha1 sha1;
  const std::int64_t file_size = file_size_of(filename);
  const std::int64_t planned_size =
      span == DigestSpan::whole_file ? file_size : file_size - static_cast<std::int64_t>(TAIL_SIZE);
  InputFile pkg_file(filename);
  const auto chunk = std::make_unique_for_overwrite<Block>();
  Progress progress(out, file_size);
  // The read-ahead probes at chunk boundaries, which the reader reaches only
  // when a chunk is a whole number of blocks.
  static_assert(READ_AHEAD_CHUNK % BUF_SIZE == 0);
  ReadAhead read_ahead(pkg_file, planned_size);
  for (std::int64_t hashable_size = planned_size; hashable_size > 0; hashable_size -= block_size) {
    block_size = std::min(block_size, hashable_size);
    progress.write_before_block(hashable_size);
    read_ahead.before_block(planned_size - hashable_size);
    const auto wanted = std::span(chunk->bytes).first(static_cast<std::size_t>(block_size));
    sha1.update(wanted.first(pkg_file.read_up_to(wanted)));
  }
  pkg_file.close();
  if (planned_size <= 0) {
    throw nothing_to_digest();
  }
  return to_hex(sha1.final());
}

}  // namespace tovik
