#include "package_digest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <system_error>

#include "failures.hpp"
#include "interrupt.hpp"
#include "test_support.hpp"

namespace tovik {
namespace {

using testing::Bytes;
using testing::CapturedOutput;
using testing::TempDir;

std::string progress_texts(std::initializer_list<int> numbers) {
  std::string texts;
  for (const int number : numbers) {
    texts += "Calculating SHA1: " + std::to_string(number) + "%\r";
  }
  return texts;
}

/// The texts of a whole-file digest of exactly `blocks` full blocks: block k
/// shows 100 k / blocks percent, an exact half rounded to its even neighbour.
std::string progress_of_full_blocks(int blocks) {
  std::string texts;
  for (int k = 0; k < blocks; ++k) {
    const int whole = 100 * k / blocks;
    const int twice_rest = 2 * (100 * k % blocks);
    const bool up = twice_rest > blocks || (twice_rest == blocks && whole % 2 == 1);
    texts += "Calculating SHA1: " + std::to_string(whole + (up ? 1 : 0)) + "%\r";
  }
  return texts;
}

struct ProgressCase {
  std::int64_t file_size;
  DigestSpan span;
  std::string progress;
};

TEST(PackageDigest, WritesOneProgressTextBeforeEachBlock) {
  const ProgressCase cases[] = {
      {200'000, DigestSpan::all_but_tail, progress_texts({0, 33, 66, 98})},
      {1'000'000, DigestSpan::whole_file,
       progress_texts({0, 7, 13, 20, 26, 33, 39, 46, 52, 59, 66, 72, 79, 85, 92, 98})},
      {131'104, DigestSpan::all_but_tail, progress_texts({0, 50})},
      {65'537, DigestSpan::whole_file, progress_texts({0, 100})},
      {100, DigestSpan::all_but_tail, progress_texts({32})},
      {64, DigestSpan::all_but_tail, progress_texts({50})},
      {33, DigestSpan::all_but_tail, progress_texts({97})},
      {1, DigestSpan::whole_file, progress_texts({0})},
      // Exact halves go to the even neighbour: 12.5 is 12, 37.5 is 38.
      {8 * BUF_SIZE, DigestSpan::whole_file, progress_texts({0, 12, 25, 38, 50, 62, 75, 88})},
      // Steps of half a percent: a half shown as its even neighbour is followed
      // by the number above it, which must be shown.
      {200 * BUF_SIZE, DigestSpan::whole_file, progress_of_full_blocks(200)},
      {6'400, DigestSpan::all_but_tail, progress_texts({0})},
      {6'399, DigestSpan::all_but_tail, progress_texts({1})},
  };
  const TempDir dir;
  for (const ProgressCase& c : cases) {
    const Bytes content = builder::filler(static_cast<std::size_t>(c.file_size), 11);
    const std::string path = dir.write("package", content);
    CapturedOutput captured;
    const std::string digest = get_pkg_hash(captured.out(), path, c.span);
    EXPECT_EQ(captured.text(), c.progress) << c.file_size;
    const std::size_t covered = content.size() - (c.span == DigestSpan::all_but_tail ? 32 : 0);
    EXPECT_EQ(digest, builder::sha1_hex(std::span(content).first(covered))) << c.file_size;
  }
}

TEST(PackageDigest, WholeFileProgressBeginsAtZeroNeverMinusZero) {
  // 100 less the share still to do came out a hair below zero for some
  // sizes over 256 TiB, which a sparse file can have, such as the three
  // large ones here: the first text read "-0%".
  const std::int64_t sizes[] = {1,
                                6'400,
                                std::int64_t{1} << 40,
                                408'295'398'229'403,
                                880'359'917'174'670,
                                6'567'079'846'142'529'536,
                                std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t size : sizes) {
    const double percentage = progress_percentage(size, size);
    EXPECT_EQ(percentage, 0.0) << size;
    EXPECT_FALSE(std::signbit(percentage)) << size;
  }
}

// A package past 4 GiB, at the shares where a size or a count cut to 32 bits
// would show most: either side of the 4 GiB mark (which such a cut would take
// for the start or the end of the file) and half way. Each share is worked
// out a second way, in integers. The slow tests digest packages this large
// whole; this is their arithmetic alone, quick under an emulator too.
TEST(PackageDigest, ProgressPastFourGibIsTheShareOfTheWholeSize) {
  const std::int64_t four_gib = std::int64_t{1} << 32;
  const std::int64_t size = four_gib + 3 * BUF_SIZE + 4321;
  const std::int64_t done_values[] = {32, size - four_gib, size / 2, four_gib, size - 4321};
  for (const std::int64_t done : done_values) {
    const std::int64_t whole = 100 * done / size;
    const std::int64_t twice_rest = 2 * (100 * done % size);
    const bool up = twice_rest > size || (twice_rest == size && whole % 2 == 1);
    EXPECT_EQ(std::nearbyint(progress_percentage(size - done, size)),
              static_cast<double>(whole + (up ? 1 : 0)))
        << done << " of " << size << " bytes done";
  }
}

TEST(PackageDigest, OnATerminalEveryProgressTextIsDeliveredAsItIsWritten) {
  const TempDir dir;
  // 400 blocks show about a hundred different numbers: most texts repeat the
  // one before, and each of those goes out on its own too.
  const std::int64_t blocks = 400;
  const std::string path = dir.sparse("large", {}, blocks * BUF_SIZE);
  CapturedOutput captured("UTF-8", true);
  static_cast<void>(get_pkg_hash(captured.out(), path, DigestSpan::whole_file));
  const std::string delivered = captured.delivered();
  EXPECT_EQ(captured.text(), delivered);
  EXPECT_EQ(testing::occurrences(delivered, "\r"), static_cast<std::size_t>(blocks));
  EXPECT_EQ(delivered.substr(delivered.size() - 46), "Calculating SHA1: 100%\rCalculating SHA1: 100%\r");
}

TEST(PackageDigest, GivesThePublishedDigestsOfFips180Examples) {
  const TempDir dir;
  CapturedOutput captured;
  EXPECT_EQ(get_pkg_hash(captured.out(), dir.write("abc", testing::bytes_of("abc")), DigestSpan::whole_file),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
  const std::string million_a(1'000'000, 'a');
  EXPECT_EQ(
      get_pkg_hash(captured.out(), dir.write("a", testing::bytes_of(million_a)), DigestSpan::whole_file),
      "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  // Less its tail, the same bytes followed by 32 others give the same digest.
  EXPECT_EQ(
      get_pkg_hash(captured.out(), dir.write("abc+tail", testing::bytes_of("abc" + std::string(32, 'T')))),
      "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(PackageDigest, FailsWhenThereIsNothingToDigest) {
  const TempDir dir;
  const std::pair<std::size_t, DigestSpan> cases[] = {{32, DigestSpan::all_but_tail},
                                                      {10, DigestSpan::all_but_tail},
                                                      {0, DigestSpan::all_but_tail},
                                                      {0, DigestSpan::whole_file}};
  for (const auto& [size, span] : cases) {
    CapturedOutput captured;
    EXPECT_THROW(get_pkg_hash(captured.out(), dir.write("small", builder::filler(size, 3)), span),
                 nothing_to_digest)
        << size;
    EXPECT_EQ(captured.text(), "") << size;
  }
}

TEST(PackageDigest, FailsBeforeAnyProgressForFilesItCannotOpen) {
  const TempDir dir;
  for (const std::string& path : {dir.path("missing"), dir.path(""), dir.write("f", Bytes(64, 1)) + "/x"}) {
    CapturedOutput captured;
    EXPECT_THROW(get_pkg_hash(captured.out(), path), std::system_error) << path;
    EXPECT_EQ(captured.text(), "") << path;
  }
}

TEST(PackageDigest, AnInterruptionStopsItBeforeTheNextBlock) {
  const TempDir dir;
  const std::string path = dir.sparse("large", {}, 4 * BUF_SIZE);
  CapturedOutput captured;
  tovik_record_interrupt(SIGINT);
  EXPECT_THROW(get_pkg_hash(captured.out(), path, DigestSpan::whole_file), interrupted);
  EXPECT_EQ(captured.text(), "");
  // Once the interruption is taken, the next digest runs through.
  EXPECT_TRUE(take_interrupt());
  EXPECT_EQ(get_pkg_hash(captured.out(), path, DigestSpan::whole_file),
            builder::sha1_hex(Bytes(4 * BUF_SIZE, 0)));
}

}  // namespace
}  // namespace tovik
