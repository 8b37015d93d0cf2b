// End-to-end tests of the tovik binary on packages of gigabytes (sparse
// files, so they cost no disk): sizes beyond 32 bits, and memory that must not
// grow with the file. They take seconds each and carry the CTest label "slow".

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
  // The path is one this test made under the temporary folder: nothing in it
  // for the shell to act on.
  const std::string command = "sha1sum '" + path + "'";
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"),  // NOLINT(cert-env33-c)
                                                   &::pclose);
  if (!pipe) {
    return "";
  }
  std::array<char, 41> digest{};
  if (std::fgets(digest.data(), digest.size(), pipe.get()) == nullptr) {
    return "";
  }
  std::string text(digest.data());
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

long peak_memory_kib(const std::string& package) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const ToolRun run =
      run_tool(Launch{.arguments = {package}, .stdout_fd = null, .limit = std::chrono::minutes(10)});
  ::close(null);
  EXPECT_EQ(run.status, 0);
  return run.peak_rss_kib;
}

TEST(Memory, PeakResidentMemoryIsTheSameForOneMibAndThreeGib) {
  const TempDir dir;
  const long small = peak_memory_kib(dir.sparse("small.pkg", ps4_header(), MIB));
  const long large = peak_memory_kib(dir.sparse("large.pkg", ps4_header(), 3 * GIB));
  EXPECT_GT(small, 0);
  EXPECT_LE(std::abs(large - small), 1024) << "1 MiB: " << small << " KiB, 3 GiB: " << large << " KiB";
}

}  // namespace
}  // namespace tovik::testing
