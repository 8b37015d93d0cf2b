/*
 * Checks the read-ahead at two levels: the window arithmetic alone, with no file, and the whole
 * class against the kernel's page cache. The window tests drain the requests due at a position
 * into a list and compare it with chunks written in MiB. The kernel tests step the reader's
 * position without reading a byte, then ask a cache probe which pages arrived. These need
 * cachestat(2) to answer and are skipped where it does not.
 */
#include "read_ahead.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <system_error>
#include <vector>

#include "package_digest.hpp"
#include "page_cache_probe.hpp"
#include "test_support.hpp"

namespace tovik {
namespace {

using testing::kernel_answers_cachestat;
using testing::TempDir;

// Equal to the chunk size, so a whole number of MIB is a chunk boundary.
constexpr std::int64_t MIB = READ_AHEAD_CHUNK;

// Drains the window as ReadAhead::request does. Each chunk taken moves the window on, so a later
// call on the same window returns only what has become due since.
std::vector<ByteRange> chunks_before(ReadAheadWindow& window, std::int64_t position) {
  std::vector<ByteRange> chunks;
  while (const std::optional<ByteRange> chunk = window.next_chunk(position)) {
    chunks.push_back(*chunk);
  }
  return chunks;
}

// The end is exclusive, so equal arguments, as in whole_chunks(0, 0), stand for no request at all.
std::vector<ByteRange> whole_chunks(std::int64_t first_mib, std::int64_t end_mib) {
  std::vector<ByteRange> chunks;
  for (std::int64_t mib = first_mib; mib < end_mib; ++mib) {
    chunks.push_back({mib * MIB, MIB});
  }
  return chunks;
}

std::vector<ByteRange> followed_by(std::vector<ByteRange> chunks, ByteRange last) {
  chunks.push_back(last);
  return chunks;
}

struct WindowCase {
  const char* name;
  std::int64_t span_end;
  std::int64_t position;  // where it opens and where the reader is
  std::vector<ByteRange> chunks;
};

TEST(ReadAheadWindow, RequestsAlignedChunksUpToTheWindowOrTheSpansEnd) {
  const WindowCase cases[] = {
      {"from the start", 100 * MIB, 0, whole_chunks(0, 16)},
      {"from inside a chunk", 100 * MIB, 5 * MIB + BUF_SIZE, whole_chunks(5, 22)},
      {"up to a span's end inside a chunk", 20 * MIB + 100, 10 * MIB,
       followed_by(whole_chunks(10, 20), {20 * MIB, 100})},
      {"up to a span's end on a boundary", 12 * MIB, 4 * MIB, whole_chunks(4, 12)},
      {"a span smaller than the window", 3 * MIB - 32, 0,
       followed_by(whole_chunks(0, 2), {2 * MIB, MIB - 32})},
      {"a span smaller than a chunk", 5000, 0, {{0, 5000}}},
      {"at a span's end", 7 * MIB, 7 * MIB, {}},
  };
  for (const WindowCase& c : cases) {
    ReadAheadWindow window(c.span_end);
    // Opening rounds down to the chunk: from 5 MiB + BUF_SIZE requests start at 5 MiB and the
    // limit is 21 MiB + BUF_SIZE, which reaches into chunk 21 and makes 17 chunks instead of 16.
    window.open_at(c.position);
    EXPECT_EQ(chunks_before(window, c.position), c.chunks) << c.name;
  }
}

TEST(ReadAheadWindow, RequestsEachChunkOnceTheWindowReachesIntoIt) {
  ReadAheadWindow window(20 * MIB + 100);
  window.open_at(0);
  EXPECT_EQ(chunks_before(window, 0), whole_chunks(0, 16));
  EXPECT_EQ(chunks_before(window, BUF_SIZE), whole_chunks(16, 17));
  EXPECT_EQ(chunks_before(window, 2 * BUF_SIZE), whole_chunks(0, 0));
  // The limit is now exactly 17 MiB, where the requests already end; a chunk is due only once the
  // limit lies beyond its first byte.
  EXPECT_EQ(chunks_before(window, MIB), whole_chunks(0, 0));
  EXPECT_EQ(chunks_before(window, MIB + BUF_SIZE), whole_chunks(17, 18));
  // A reader that moved on by two chunks gets both.
  EXPECT_EQ(chunks_before(window, 3 * MIB + BUF_SIZE), whole_chunks(18, 20));
  // The limit of 21 MiB passes the span's end, so the last chunk is cut to 100 bytes and no later
  // position yields another.
  EXPECT_EQ(chunks_before(window, 5 * MIB), followed_by({}, {20 * MIB, 100}));
  EXPECT_EQ(chunks_before(window, 6 * MIB), whole_chunks(0, 0));
  EXPECT_EQ(chunks_before(window, 20 * MIB), whole_chunks(0, 0));
}

TEST(ReadAheadWindow, ProbesOneChunkAheadAtEachBoundaryAfterTheFirstInsideTheSpan) {
  const struct {
    std::int64_t span_end;
    std::int64_t position;
    std::optional<std::int64_t> probe;
  } cases[] = {
      {100 * MIB, 0, std::nullopt},
      {100 * MIB, BUF_SIZE, std::nullopt},
      {100 * MIB, MIB, 2 * MIB},
      {100 * MIB, MIB + BUF_SIZE, std::nullopt},
      {100 * MIB, 2 * MIB - BUF_SIZE, std::nullopt},
      {100 * MIB, 5 * MIB, 6 * MIB},
      {6 * MIB + 1, 5 * MIB, 6 * MIB},
      {6 * MIB, 5 * MIB, std::nullopt},
      {2 * MIB, MIB, std::nullopt},
  };
  for (const auto& c : cases) {
    // The probe depends on the span and position alone, so the window need not be opened. For a
    // reader at 5 MiB it looks at 6 MiB, which a span of 6 MiB + 1 still holds and one of 6 MiB
    // does not.
    EXPECT_EQ(ReadAheadWindow(c.span_end).probe_offset(c.position), c.probe)
        << c.span_end << " " << c.position;
  }
}

// The tests below need the kernel itself to answer cachestat(2): without
// it, what PageCacheProbe says of a hole depends on the device's read-ahead
// (tests/read_ahead_calls_test.cpp runs the tool that way).

/// Calls `read_ahead` before each block of a `span_end`-byte digest.
void walk(ReadAhead& read_ahead, std::int64_t span_end) {
  // BUF_SIZE has to divide the chunk size, or the steps would miss the boundaries where the
  // watcher looks.
  for (std::int64_t position = 0; position < span_end; position += BUF_SIZE) {
    read_ahead.before_block(position);
  }
}

TEST(ReadAhead, LeavesAFileInThePageCacheToTheKernel) {
  const TempDir dir;
  const std::int64_t size = 8 * MIB;
  // Just written, so every page is in the page cache.
  const std::string path = dir.write("cached", builder::filler(static_cast<std::size_t>(size), 5));
  if (!kernel_answers_cachestat(path)) {
    GTEST_SKIP() << "the kernel does not answer cachestat(2) here";
  }
  InputFile file(path);
  ReadAhead read_ahead(file, size);
  walk(read_ahead, size);
  // Also false once the state is off, hence the need for a kernel that answers.
  EXPECT_FALSE(read_ahead.reading_ahead());
}

TEST(ReadAhead, RequestsTheWindowWhereThePageOneChunkAheadIsMissing) {
  const TempDir dir;
  const std::int64_t size = 40 * MIB;
  // The holes of a sparse file are in the page cache only once read.
  const std::string path = dir.sparse("holes", {}, size);
  if (!kernel_answers_cachestat(path)) {
    GTEST_SKIP() << "the kernel does not answer cachestat(2) here";
  }
  InputFile file(path);
  // A second probe, independent of the one inside ReadAhead; asking cachestat starts no read, so
  // looking does not alter the result.
  PageCacheProbe page_cache(file);
  ReadAhead read_ahead(file, size);
  read_ahead.before_block(0);
  read_ahead.before_block(BUF_SIZE);
  EXPECT_FALSE(read_ahead.reading_ahead());
  EXPECT_EQ(page_cache.is_cached(2 * MIB), false);
  // The first look, at 2 MiB, finds a hole; the same call opens the window at 1 MiB and requests
  // up to 17 MiB.
  read_ahead.before_block(MIB);
  EXPECT_TRUE(read_ahead.reading_ahead());
  for (const std::int64_t requested : {MIB, 2 * MIB, 16 * MIB, 17 * MIB - 1}) {
    EXPECT_EQ(page_cache.is_cached(requested), true) << requested;
  }
  EXPECT_EQ(page_cache.is_cached(17 * MIB), false);
  read_ahead.before_block(MIB + BUF_SIZE);
  EXPECT_EQ(page_cache.is_cached(17 * MIB), true);
  EXPECT_EQ(page_cache.is_cached(18 * MIB), false);
}

TEST(ReadAhead, KeepsRequestingPastTheEndOfAFileThatShrank) {
  const TempDir dir;
  // Planned for 8 MiB, of which only 2 are left: the rest of the requests
  // fall past the end, where the kernel accepts them and reads nothing.
  const std::string path = dir.sparse("shrunk", {}, 2 * MIB);
  if (!kernel_answers_cachestat(path)) {
    GTEST_SKIP() << "the kernel does not answer cachestat(2) here";
  }
  InputFile file(path);
  ReadAhead read_ahead(file, 8 * MIB);
  walk(read_ahead, 8 * MIB);
  // Refused advice would have switched the state to off, so this also shows that the requests past
  // the end were accepted.
  EXPECT_TRUE(read_ahead.reading_ahead());
  EXPECT_EQ(PageCacheProbe(file).is_cached(3 * MIB), false);
}

}  // namespace
}  // namespace tovik
