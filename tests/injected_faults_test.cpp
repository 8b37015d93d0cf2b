// End-to-end tests of the tovik binary under injected faults: system calls on
// the package and on the standard streams that fail, are interrupted or move
// less than asked, each at every position where it occurs in a run. Every run
// is judged against the run of the same package without the fault.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "fault_injection.hpp"
#include "fault_outcomes.hpp"
#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

constexpr std::string_view CONTENT_ID = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE";
// 480 blocks and a part: a report of about 10 KiB, more than one output block.
constexpr std::int64_t LONG_SIZE = 480 * 65536 + 5000;

std::string usage() { return "Usage:   " + std::string(tool_path()) + " FILENAME\n"; }

Bytes pkg_body(std::size_t size, std::uint32_t seed) {
  return builder::concatenate(builder::pkg_header({.content_id = std::string(CONTENT_ID)}),
                              builder::filler(size, seed));
}

/// A PS3 package of five blocks, intact or with one byte changed.
std::string small_package(const TempDir& dir, bool intact) {
  Bytes bytes = builder::with_digest_tail(pkg_body(300000, 7));
  if (!intact) {
    bytes.at(150000) ^= 0x01U;
  }
  return dir.write(intact ? "intact.pkg" : "corrupt.pkg", bytes);
}

std::string not_a_package(const TempDir& dir) { return dir.write("other.bin", builder::filler(5000, 5)); }

/// A sparse PS3 package whose embedded digest does not match.
std::string long_package(const TempDir& dir) {
  std::string path = dir.sparse("long.pkg", pkg_body(1000, 3), LONG_SIZE - 32);
  Bytes tail(32, 0);
  std::fill_n(tail.begin(), 20, 0xABU);
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.write(reinterpret_cast<const char*>(tail.data()), 32);  // NOLINT: ostream takes char
  file.close();
  if (!file) {
    throw std::system_error(errno, std::generic_category(), "append tail");
  }
  return path;
}

Unfaulted unfaulted_run(const std::string& package) { return {run_tool({package}), usage()}; }

/// The tool on `package` with `injections` on the calls that touch `target`.
ToolRun injected(const std::string& package, const std::string& target,
                 const std::vector<Injection>& injections) {
  return run_tool(Launch{.arguments = {package}, .prefix = under_strace(target, injections)});
}

class InjectedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_strace()) {
      GTEST_SKIP() << "strace is not installed";
    }
  }
  const TempDir dir_;
};

using Delivery = InjectedFaults;

TEST_F(Delivery, PollFailingAfterPartOfABlockWentOutSendsNoByteTwice) {
  const std::string package = long_package(dir_);
  const Unfaulted unfaulted = unfaulted_run(package);
  ASSERT_GT(unfaulted.run.out.size(), 8192U);
  // The pipe takes half of the first block; then the pipe is full, and the
  // wait for room fails.
  StandardOutput out(OutputKind::nonblocking_pipe, dir_, "out");
  const ToolRun run = out.run(Launch{
      .arguments = {package},
      .prefix = under_strace(out.target(), {{"write", "error=EAGAIN", "2"}, {"poll", "error=ENOMEM", "1"}})});
  EXPECT_EQ(fault_in(run, Outcome::check_fails, unfaulted, ENOMEM), "");
  EXPECT_EQ(occurrences(run.out, "Package Type"), 1U);
}

using Interrupt = InjectedFaults;

TEST_F(Interrupt, PendingWhenTheCheckFailsOtherwiseStillGetsTheUsageLine) {
  const std::string other = not_a_package(dir_);
  const std::string intact = small_package(dir_, true);
  struct Case {
    const char* name;
    std::string package;
    std::vector<Injection> injections;
  };
  const Case cases[] = {
      {"SIGINT at the header read of a file that is no package", other, {{"read", "signal=SIGINT", "1"}}},
      {"SIGINT at the last read of the digest, then its close fails",
       intact,
       {{"read", "signal=SIGINT", "7"}, {"close", "error=EIO", "3"}}},
  };
  for (const Case& c : cases) {
    const ToolRun run = injected(c.package, c.package, c.injections);
    EXPECT_EQ(fault_in(run, Outcome::interrupted, unfaulted_run(c.package), 0), "") << c.name;
  }
}

using PackageClose = InjectedFaults;

TEST_F(PackageClose, InterruptedIsClosedWhileOtherErrorsFailTheCheck) {
  const std::string package = small_package(dir_, true);
  const Unfaulted unfaulted = unfaulted_run(package);
  // The header, the tail and the digest each close the package once.
  for (const std::string when : {"1", "2", "3"}) {
    EXPECT_EQ(fault_in(injected(package, package, {{"close", "error=EINTR", when}}), Outcome::unchanged,
                       unfaulted, 0),
              "")
        << "EINTR at close " << when;
    EXPECT_EQ(fault_in(injected(package, package, {{"close", "error=EIO", when}}), Outcome::check_fails,
                       unfaulted, 0),
              "")
        << "EIO at close " << when;
  }
}

}  // namespace
}  // namespace tovik::testing
