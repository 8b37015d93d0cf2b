#include "read_ahead.hpp"

#include <algorithm>

namespace tovik {

std::optional<std::int64_t> ReadAheadWindow::probe_offset(std::int64_t position) const {
  // Over the first chunk the kernel's window is still growing from its
  // first, small size: a gap there says nothing about the device.
  const std::int64_t probe = position + READ_AHEAD_CHUNK;
  if (position < READ_AHEAD_CHUNK || position % READ_AHEAD_CHUNK != 0 || probe >= span_end_) {
    return std::nullopt;
  }
  return probe;
}

void ReadAheadWindow::open_at(std::int64_t position) {
  requested_end_ = position - position % READ_AHEAD_CHUNK;
}

std::optional<ByteRange> ReadAheadWindow::next_chunk(std::int64_t position) {
  if (requested_end_ >= span_end_ || requested_end_ >= position + READ_AHEAD_WINDOW) {
    return std::nullopt;
  }
  const ByteRange chunk{requested_end_, std::min(READ_AHEAD_CHUNK, span_end_ - requested_end_)};
  requested_end_ += chunk.length;
  return chunk;
}

void ReadAhead::before_block(std::int64_t position) {
  if (state_ == State::watching) {
    watch(position);
  }
  if (state_ == State::reading_ahead) {
    request(position);
  }
}

void ReadAhead::watch(std::int64_t position) {
  const std::optional<std::int64_t> probe = window_.probe_offset(position);
  if (!probe) {
    return;
  }
  const std::optional<bool> cached = page_cache_.is_cached(*probe);
  if (!cached) {
    // A kernel that cannot tell leaves the reading ahead to its own window,
    // as a reader without this class would.
    state_ = State::off;
  } else if (!*cached) {
    state_ = State::reading_ahead;
    window_.open_at(position);
  }
}

void ReadAhead::request(std::int64_t position) {
  while (const std::optional<ByteRange> chunk = window_.next_chunk(position)) {
    if (!file_.advise_will_need(chunk->offset, chunk->length)) {
      // Advice refused is advice not taken: the reads that follow fetch the
      // same bytes, at the kernel's own pace.
      state_ = State::off;
      return;
    }
  }
}

}  // namespace tovik
