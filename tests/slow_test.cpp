// End-to-end tests of the tovik binary on packages of gigabytes (sparse
// files, so they cost no disk): sizes beyond 32 bits, and memory that must not
// grow with the file. They take seconds each and carry the CTest label "slow".

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

constexpr std::int64_t MIB = std::int64_t{1} << 20;
constexpr std::int64_t GIB = std::int64_t{1} << 30;

Bytes ps4_header() { return builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"); }

void write_at(const std::string& path, std::int64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

/// The digest as coreutils' sha1sum computes it, in upper case: a second
/// implementation, reading the file its own way.
std::string sha1sum_of(const std::string& path) {
  // sh -c runs sha1sum on its $0, the path as it is, and leaves the tool's
  // words after it unused.
  const ToolRun run = run_tool(
      Launch{.prefix = {"/bin/sh", "-c", "exec sha1sum \"$0\"", path}, .limit = std::chrono::minutes(10)});
  if (run.status != 0) {
    return "";
  }
  std::string text = run.out.substr(0, run.out.find(' '));
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST(Size, PackageOverFourGibIsDigestedWhole) {
  const TempDir dir;
  // Past 2^32 by more than a block, with a partial block at the end and bytes
  // on both sides of the 4 GiB mark, so a size or offset cut to 32 bits shows.
  const std::int64_t size = 4 * GIB + 65536 + 4321;
  const std::string package = dir.sparse("large.pkg", ps4_header(), size);
  write_at(package, 4 * GIB - 3, "across 4 GiB");
  write_at(package, size - 7, "the end");

  const ToolRun run = run_tool(Launch{.arguments = {package}, .limit = std::chrono::minutes(10)});
  const std::string expected = sha1sum_of(package);
  ASSERT_EQ(expected.size(), 40U);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\rCalculated SHA1 : " + expected + "\n"), std::string::npos)
      << run.out.substr(run.out.size() - 200);
  const auto blocks = static_cast<std::size_t>((size + 65535) / 65536);
  EXPECT_EQ(occurrences(run.out, "Calculating"), blocks);
}

/// The bytes that the hexadecimal digits `hex` stand for.
std::string bytes_of_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

/// The progress texts of a digest of `digested` bytes of a file of `size`
/// bytes, one before each block: the share of the file digested before it,
/// in percent, rounded half to even. Worked out in integers, as a second way
/// to the tool's arithmetic in floating point.
std::string expected_progress(std::int64_t digested, std::int64_t size) {
  std::string texts;
  for (std::int64_t done = 0; done < digested; done += 65536) {
    const std::int64_t quotient = 100 * done / size;
    const std::int64_t twice_remainder = 2 * (100 * done % size);
    const bool up = twice_remainder > size || (twice_remainder == size && quotient % 2 == 1);
    texts += "Calculating SHA1: " + std::to_string(quotient + (up ? 1 : 0)) + "%\r";
  }
  return texts;
}

/// "" when `shown` is `expected`, else where they part.
std::string difference(const std::string& shown, const std::string& expected) {
  const auto [at, unused] = std::mismatch(shown.begin(), shown.end(), expected.begin(), expected.end());
  if (at == shown.end() && shown.size() == expected.size()) {
    return "";
  }
  const auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(at - shown.begin() - 60, 0));
  return "they part at byte " + std::to_string(at - shown.begin()) + " of " + std::to_string(shown.size()) +
         " (expected " + std::to_string(expected.size()) + "): shown '" + shown.substr(from, 120) +
         "', expected '" + expected.substr(from, 120) + "'";
}

// The tail, the digest and the percentages of a PS3 package past 4 GiB: a
// size, an offset or a share cut to 32 bits anywhere on the way shows, on
// every architecture (on a 32-bit one, a package past 2 GiB does not even
// open with 32-bit file offsets).
TEST(Size, Ps3PackageOverFourGibIsCheckedAgainstItsTail) {
  const TempDir dir;
  const std::int64_t size = 4 * GIB + 3 * std::int64_t{65536} + 4321;
  const std::int64_t digested = size - 32;
  const std::string package = dir.sparse(
      "large-ps3.pkg", builder::pkg_header({.content_id = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE"}), digested);
  write_at(package, 4 * GIB - 3, "across 4 GiB");
  write_at(package, digested - 7, "the end");
  const std::string digest = sha1sum_of(package);
  ASSERT_EQ(digest.size(), 40U);
  write_at(package, digested, bytes_of_hex(digest) + std::string(12, '\0'));

  const ToolRun run = run_tool(Launch{.arguments = {package}, .limit = std::chrono::minutes(10)});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(" Package Digest : " + digest + "\n"), std::string::npos) << run.out.substr(0, 300);
  const std::size_t first = run.out.find("Calculating SHA1: ");
  const std::size_t last = run.out.find("Calculated SHA1 : " + digest + "\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos) << run.out.substr(run.out.size() - 300);
  EXPECT_EQ(difference(run.out.substr(first, last - first), expected_progress(digested, size)), "");
  EXPECT_NE(run.out.find("Checksums match!", last), std::string::npos) << run.out.substr(last);
}

/// The tool's peak resident memory on `package`. The promise is of the
/// tool's own memory: in a sanitizer build, AddressSanitizer's fake stacks
/// for use-after-return, on by default in some compilers' builds and not
/// in others', grow with the length of a run, and are turned off.
long peak_memory_kib(const std::string& package) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const ToolRun run =
      run_tool(Launch{.arguments = {package},
                      .stdout_fd = null,
                      .prefix = {"/usr/bin/env", "ASAN_OPTIONS=detect_stack_use_after_return=0"},
                      .limit = std::chrono::minutes(10)});
  ::close(null);
  EXPECT_EQ(run.status, 0);
  return run.peak_rss_kib;
}

// The smaller package is past the read-ahead's first probes, and its report
// fills the output buffer (8 KiB, some 370 progress texts): each takes memory
// once, which a sanitizer build on a 32-bit system shows as a step of some
// hundreds of KiB for each size that the buffer passes through on its way.
TEST(Memory, PeakResidentMemoryIsTheSameForSixtyFourMibAndThreeGib) {
  const TempDir dir;
  const long small = peak_memory_kib(dir.sparse("small.pkg", ps4_header(), 64 * MIB));
  const long large = peak_memory_kib(dir.sparse("large.pkg", ps4_header(), 3 * GIB));
  EXPECT_GT(small, 0);
  EXPECT_LE(std::abs(large - small), 1024) << "64 MiB: " << small << " KiB, 3 GiB: " << large << " KiB";
}

}  // namespace
}  // namespace tovik::testing
