#include "page_cache_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tovik {
namespace {

using testing::kernel_answers_cachestat;
using testing::TempDir;

constexpr std::int64_t MIB = std::int64_t{1} << 20;

/// Reads the byte at `offset` of `path` through a descriptor of its own,
/// which puts its page in the page cache.
void read_byte_at(const std::string& path, std::int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::array<char, 1> byte{};
  EXPECT_EQ(::pread(fd, byte.data(), byte.size(), static_cast<off_t>(offset)), 1);
  ::close(fd);
}

/// Drops the pages of the file at `path` from the page cache.
void drop_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fsync(fd), 0);
  EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
}

/// The kernel's read-ahead for files in the folder of `path`, in bytes, as
/// sysfs shows it; nothing where it shows none.
std::optional<std::int64_t> read_ahead_in_sysfs(const std::string& path) {
  const std::optional<std::string> file = testing::read_ahead_file_of(path);
  std::int64_t kib = 0;
  if (!file || !(std::ifstream(*file) >> kib)) {
    return std::nullopt;
  }
  return kib * 1024;
}

TEST(PageCacheProbe, FindsWrittenPagesCachedAndHolesMissingUntilRead) {
  const TempDir dir;
  // Just written, every page of a file is in the page cache; the holes of a
  // sparse file are there only once read.
  const std::string written = dir.write("written", builder::filler(4 * MIB, 7));
  const std::string holes = dir.sparse("holes", {}, 4 * MIB);
  if (!kernel_answers_cachestat(holes)) {
    GTEST_SKIP() << "the kernel does not answer cachestat(2) here";
  }
  const struct {
    const char* name;
    std::string path;
    std::int64_t offset;
    bool cached;
  } cases[] = {
      {"the first page written", written, 0, true},
      {"the last page written", written, 4 * MIB - 1, true},
      {"the first hole", holes, 0, false},
      {"a hole inside the file", holes, 3 * MIB, false},
  };
  for (const auto& c : cases) {
    const InputFile file(c.path);
    PageCacheProbe page_cache(file);
    EXPECT_EQ(page_cache.is_cached(c.offset), c.cached) << c.name;
  }
  const InputFile file(holes);
  PageCacheProbe page_cache(file);
  read_byte_at(holes, 3 * MIB);
  EXPECT_EQ(page_cache.is_cached(3 * MIB), true);
}

// Where cachestat(2) is refused, as under tests/without_cachestat.cpp's
// launcher, which .ci/run runs the tests labelled kernel under: the device's
// read-ahead decides first, then a look that does not wait.
TEST(PageCacheProbe, WithoutCachestatTakesPagesInsideTheKernelsReadAheadOfTheReaderAsOnTheirWay) {
  const TempDir dir;
  const std::string probe_file = dir.sparse("sysfs", {}, 1);
  if (kernel_answers_cachestat(probe_file)) {
    GTEST_SKIP() << "runs where cachestat(2) is refused (tovik_without_cachestat ENOSYS -- ctest)";
  }
  const std::optional<std::int64_t> read_ahead = read_ahead_in_sysfs(probe_file);
  if (!read_ahead || *read_ahead == 0) {
    // Nothing tells a page on its way from a missing one: no answer at all.
    const InputFile file(probe_file);
    EXPECT_EQ(PageCacheProbe(file).is_cached(0), std::nullopt);
    return;
  }
  const std::int64_t window = *read_ahead;
  // Written out and dropped from the page cache: a hole would not do, as a
  // read that does not wait fills a hole without waiting for the device.
  const std::string path =
      dir.write("dropped", builder::filler(static_cast<std::size_t>(window + 4 * MIB), 3));
  drop_pages(path);
  InputFile file(path);
  PageCacheProbe page_cache(file);
  EXPECT_EQ(page_cache.is_cached(window - 1), true) << "the last byte of the window";
  // Not there (or, where preadv2 cannot ask without waiting, unknown).
  EXPECT_NE(page_cache.is_cached(window), true) << "the first byte past the window";
  // The window moves with the reads.
  std::vector<std::uint8_t> block(2 * MIB);
  ASSERT_EQ(file.read_up_to(block), block.size());
  EXPECT_EQ(page_cache.is_cached(window + 2 * MIB - 1), true) << "the window's last page after 2 MiB read";
}

}  // namespace
}  // namespace tovik
