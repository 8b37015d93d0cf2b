#pragma once

#include <cstdint>
#include <optional>

#include "input_file.hpp"
#include "page_cache_probe.hpp"

namespace tovik {

/// The size of each read-ahead request: the best of the sizes measured
/// (docs/performance.md). The device got it in requests of 723-817 KiB on
/// average, not of 1 MiB, most likely because hinted pages come as single
/// 4 KiB pages and a request takes at most the device's max_segments of them.
inline constexpr std::int64_t READ_AHEAD_CHUNK = std::int64_t{1} << 20;

/// How far ahead of the block being read the read-ahead reaches: enough to
/// keep a device busy while SHA-1 works, a small share of memory.
inline constexpr std::int64_t READ_AHEAD_WINDOW = 16 * READ_AHEAD_CHUNK;

/// A stretch of a file, in bytes.
struct ByteRange {
  std::int64_t offset;
  std::int64_t length;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// The arithmetic of a read-ahead over the first `span_end` bytes of a
/// file: chunks of READ_AHEAD_CHUNK aligned to it, requested in order up to
/// READ_AHEAD_WINDOW past the block being read, never past the span's end.
class ReadAheadWindow {
 public:
  explicit ReadAheadWindow(std::int64_t span_end) : span_end_(span_end) {}

  /// Where to look whether the kernel's own read-ahead keeps one chunk ahead
  /// of a reader at `position`: at each chunk boundary after the first, while
  /// the place looked at lies inside the span.
  [[nodiscard]] std::optional<std::int64_t> probe_offset(std::int64_t position) const;

  /// Starts the requests at the chunk that holds `position`.
  void open_at(std::int64_t position);

  /// The next chunk to request before reading at `position`, or nothing
  /// when the requests reach the window's end or the span's.
  std::optional<ByteRange> next_chunk(std::int64_t position);

 private:
  std::int64_t span_end_;
  std::int64_t requested_end_ = 0;
};

/// Reads ahead of a sequential digest of the first `span_end` bytes of
/// `file`, but only where the kernel's own read-ahead falls short: while the
/// page one chunk ahead of the reader is in the page cache or on its way (a
/// cached file, or a device whose read-ahead window is large), it only
/// looks, once a chunk (PageCacheProbe); from the first time it is
/// not, it keeps the window requested with posix_fadvise(POSIX_FADV_WILLNEED),
/// from the reader's chunk on. A look that the kernel cannot answer, or
/// advice it refuses, leaves the rest of the digest to the kernel's own
/// read-ahead. Advice only: the bytes read and their order are the
/// reader's, and a refusal changes nothing but the speed.
class ReadAhead {
 public:
  ReadAhead(InputFile& file, std::int64_t span_end) : file_(file), page_cache_(file), window_(span_end) {}

  /// Called before the reader reads the block at `position`.
  void before_block(std::int64_t position);

  /// Whether it has begun to request chunks itself.
  [[nodiscard]] bool reading_ahead() const { return state_ == State::reading_ahead; }

 private:
  enum class State { watching, reading_ahead, off };

  void watch(std::int64_t position);
  void request(std::int64_t position);

  InputFile& file_;
  PageCacheProbe page_cache_;
  ReadAheadWindow window_;
  State state_ = State::watching;
};

}  // namespace tovik
