// End-to-end tests of the tovik binary under injected faults: system calls on
// the package and on the standard streams that fail, are interrupted or move
// less than asked, each at every position where it occurs in a run. Every run
// is judged against the run of the same package without the fault.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "fault_injection.hpp"
#include "fault_outcomes.hpp"
#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

constexpr std::string_view CONTENT_ID = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE";
// A run of a few hundred milliseconds that has not ended by then is hung,
// however loaded the machine.
constexpr std::chrono::seconds HUNG(30);
// 480 blocks and a part: a report of about 10 KiB, more than one output block.
constexpr std::int64_t LONG_SIZE = 480 * 65536 + 5000;
// Past the read-ahead's probes at 1, 2, 3 and 4 MiB, short of one at 5.
constexpr std::size_t BLOCKS_PER_MIB = 16;
constexpr std::size_t READ_AHEAD_SIZE = (std::size_t{11} << 19) - 1000;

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

/// A PS4 package of four blocks, digested whole and never compared.
std::string ps4_package(const TempDir& dir) {
  return dir.write("ps4.pkg",
                   builder::concatenate(builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"),
                                        builder::filler(200000, 11)));
}

/// A PS3 package whose digest goes past the read-ahead's probes, intact.
std::string read_ahead_package(const TempDir& dir) {
  return dir.write("read-ahead.pkg", builder::with_digest_tail(pkg_body(READ_AHEAD_SIZE, 13)));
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
  return run_tool(Launch{.arguments = {package}, .prefix = under_strace(target, injections), .limit = HUNG});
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

// The suite: every call that the tool makes on the package and on its
// standard streams, each fault at every position where the call occurs in
// an unfaulted run, on every kind of output.

/// A fault and what it must lead to.
struct Fault {
  std::string name;    ///< for messages
  std::string action;  ///< strace's, such as "error=EIO" or "signal=SIGINT"
  bool lasting;        ///< every such call from its position on, not that one alone
  int error;           ///< the error that the notice names; 0 for a signal
  Outcome outcome;
};

Fault error(const char* name, int code, Outcome outcome, bool lasting = false) {
  return {std::string(name) + (lasting ? " lasting" : ""), std::string("error=") + name, lasting, code,
          outcome};
}

Fault sigint(Outcome outcome) { return {"SIGINT", "signal=SIGINT", false, 0, outcome}; }

/// A system call as strace names it, with the faults it gets at each of its
/// positions. A call that the tool makes only after another call met EAGAIN
/// names that one: its positions are those of the other, each faulted with
/// EAGAIN so that the call follows.
struct CallFaults {
  std::string call;
  std::vector<Fault> faults;
  std::string after_eagain_of;
};

// An interrupted open, stat or lseek fails the check: on Linux only a signal
// handler interrupts them, and the tool's one handler records a SIGINT, which
// ends the check anyway.
const std::vector<CallFaults>& package_calls() {
  static const std::vector<CallFaults> table = {
      {"openat",
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::check_fails),
        sigint(Outcome::interrupted)}},
      {"newfstatat",
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::check_fails),
        sigint(Outcome::interrupted)}},
      {"lseek",
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::check_fails),
        sigint(Outcome::interrupted)}},
      {"read",
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::interrupted)}},
      {"close",
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::interrupted)}},
      // Read-ahead advice refused is advice not taken.
      {"fadvise64",
       {error("EINVAL", EINVAL, Outcome::unchanged), error("ESPIPE", ESPIPE, Outcome::unchanged),
        error("EIO", EIO, Outcome::unchanged), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::interrupted)}},
      // The read-ahead's look at the page cache without cachestat: a page
      // found missing starts the read-ahead, a look that fails ends it.
      {"preadv2",
       {error("EAGAIN", EAGAIN, Outcome::unchanged), error("EOPNOTSUPP", EOPNOTSUPP, Outcome::unchanged),
        error("EINVAL", EINVAL, Outcome::unchanged), error("EIO", EIO, Outcome::unchanged),
        error("EINTR", EINTR, Outcome::unchanged), sigint(Outcome::interrupted)}},
  };
  return table;
}

/// The calls on a standard stream. Whether it is open is asked before SIGINT
/// is taken over, and any answer but EBADF means open; a failing terminal
/// test means no terminal, so the same bytes, block-buffered. A write, or
/// the wait for room after EAGAIN, that fails once ends as `failed_once`;
/// one that fails from its position on, as `failed_lasting`.
std::vector<CallFaults> stream_calls(Outcome failed_once, Outcome failed_lasting, Outcome interrupt) {
  std::vector<Fault> write_faults = {error("EINTR", EINTR, Outcome::unchanged),
                                     error("EAGAIN", EAGAIN, Outcome::unchanged), sigint(interrupt)};
  for (const auto& [name, code] :
       {std::pair{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE}, {"EFBIG", EFBIG}}) {
    write_faults.push_back(error(name, code, failed_once));
    write_faults.push_back(error(name, code, failed_lasting, true));
  }
  // strace skips the call and returns 0: nothing moved, nothing failed.
  for (const bool lasting : {false, true}) {
    write_faults.push_back({lasting ? "nothing written, lasting" : "nothing written", "retval=0", lasting,
                            ENOSPC, lasting ? failed_lasting : failed_once});
  }
  return {
      {"fcntl",
       {error("EIO", EIO, Outcome::unchanged), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::killed_by_sigint)}},
      {"ioctl",
       {error("EIO", EIO, Outcome::unchanged), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::interrupted)}},
      {"write", write_faults},
      {"poll",
       {error("ENOMEM", ENOMEM, failed_once), error("EINTR", EINTR, Outcome::unchanged), sigint(interrupt)},
       "write"},
  };
}

const std::vector<CallFaults>& output_calls() {
  static const std::vector<CallFaults> table =
      stream_calls(Outcome::delivery_fails, Outcome::output_lost, Outcome::interrupted_or_unchanged);
  return table;
}

// Standard error only ever receives the notice of a lost output. A failure
// to write it has nowhere to be reported; the status says it all the same.
const std::vector<CallFaults>& error_output_calls() {
  static const std::vector<CallFaults> table =
      stream_calls(Outcome::diagnostic_lost, Outcome::diagnostic_lost, Outcome::unchanged);
  return table;
}

/// What strace injects for `fault` at `position` of `call`.
std::vector<Injection> injections_for(const CallFaults& call, const Fault& fault, std::size_t position) {
  const std::string when = std::to_string(position) + (fault.lasting ? "+" : "");
  if (call.after_eagain_of.empty()) {
    return {{call.call, fault.action, when}};
  }
  return {{call.after_eagain_of, "error=EAGAIN", std::to_string(position)}, {call.call, fault.action, "1"}};
}

/// How many positions `call` has in a run that made `calls`.
std::size_t positions_of(const CallFaults& call, const std::vector<std::string>& calls) {
  return count_of(calls, call.after_eagain_of.empty() ? call.call : call.after_eagain_of);
}

struct Fixture {
  std::string name;
  std::string path;
  bool small;                            ///< small enough to run in every setting
  bool read_ahead = false;               ///< run for the calls on the package alone
  std::vector<std::string> environment;  ///< settings for the tool's environment
};

/// The settings that make the tool look at the page cache without
/// cachestat, on a device whose own read-ahead is small: cachestat refused
/// as by a kernel before Linux 6.5, a read-ahead of 128 KiB.
std::vector<std::string> without_cachestat() {
  std::vector<std::string> settings = cachestat_answers("error=" + std::to_string(ENOSYS) + ":1+");
  settings.emplace_back("TOVIK_READ_AHEAD_KB=128");
  return settings;
}

// The tool probes the page cache ahead of a digest longer than 2 MiB, and
// reads ahead itself where the page is missing; the library of cachestat
// answers makes it find the page each time, or missing at the first probe,
// whatever the page cache holds on a machine that other jobs share, and
// whatever the kernel. Without cachestat it looks with preadv2, which finds
// the fixture, just written, in the page cache.
std::vector<Fixture> fixtures(const TempDir& dir) {
  const std::string read_ahead = read_ahead_package(dir);
  return {{"intact", small_package(dir, true), true},
          {"corrupt", small_package(dir, false), true},
          {"no package", not_a_package(dir), true},
          {"PS4", ps4_package(dir), true},
          {"long report", long_package(dir), false, false, cachestat_answers("")},
          {"read ahead", read_ahead, false, true, cachestat_answers("missing:1")},
          {"read ahead without cachestat", read_ahead, false, true, without_cachestat()}};
}

constexpr std::array<OutputKind, 4> OUTPUTS{OutputKind::file, OutputKind::pipe, OutputKind::nonblocking_pipe,
                                            OutputKind::terminal};

/// A package on one kind of output, and its unfaulted run there.
struct Setting {
  const Fixture* fixture;
  OutputKind output;
  std::optional<Unfaulted> unfaulted;
  std::vector<std::string> package_calls;
  std::vector<std::string> output_calls;

  [[nodiscard]] std::string name() const { return fixture->name + " on a " + name_of(output); }
};

/// The tool on `setting`'s package and output, with `injections` on the
/// calls on the package or on standard output.
ToolRun run_in(const Setting& setting, const TempDir& dir, std::size_t id, bool on_package,
               const std::vector<Injection>& injections, const std::string& trace = "") {
  StandardOutput out(setting.output, dir, "run-" + std::to_string(id));
  const std::string& target = on_package ? setting.fixture->path : out.target();
  return out.run(Launch{.arguments = {setting.fixture->path},
                        .prefix = with_traced_environment(under_strace(target, injections, trace),
                                                          setting.fixture->environment),
                        .limit = HUNG});
}

/// Runs each setting without a fault, once tracing the calls on the package
/// and once those on standard output; the second run is the unfaulted one.
void trace_unfaulted(std::vector<Setting>& settings, const TempDir& dir) {
  const auto verdicts = judge_in_parallel(settings.size(), [&](std::size_t i) {
    Setting& setting = settings[i];
    const std::string trace = dir.path("unfaulted-" + std::to_string(i));
    run_in(setting, dir, i, true, {}, trace + ".package");
    setting.package_calls = calls_in_trace(trace + ".package");
    setting.unfaulted.emplace(run_in(setting, dir, i, false, {}, trace + ".output"), usage());
    setting.output_calls = calls_in_trace(trace + ".output");
    return std::string();
  });
  for (const std::string& verdict : verdicts) {
    ASSERT_EQ(verdict, "");
  }
}

/// The settings of the small fixtures on every output, and of the long
/// report on the outputs that its block-buffered deliveries matter to: to
/// fault the calls on its package, a file is enough, as its hundreds of
/// reads go the same way on every output. The read-ahead's calls are on the
/// package alone.
std::vector<Setting> settings_for(const std::vector<Fixture>& fixtures, bool for_package) {
  std::vector<Setting> settings;
  for (const Fixture& fixture : fixtures) {
    for (const OutputKind output : OUTPUTS) {
      const bool long_report_there =
          for_package ? output == OutputKind::file : output != OutputKind::terminal;
      if (fixture.small || (long_report_there && (for_package || !fixture.read_ahead))) {
        settings.push_back({&fixture, output, std::nullopt, {}, {}});
      }
    }
  }
  return settings;
}

/// One fault at one position, in one setting.
struct FaultCase {
  const Setting* setting;
  bool on_package;
  const CallFaults* call;
  const Fault* fault;
  std::size_t position;

  [[nodiscard]] std::vector<Injection> injections() const { return injections_for(*call, *fault, position); }

  /// Whether the call's positions are the same in every run: not those on a
  /// pipe whose reader decides how much of each write goes out.
  [[nodiscard]] bool steady() const { return on_package || setting->output != OutputKind::nonblocking_pipe; }

  [[nodiscard]] std::string name() const {
    return setting->name() + ": " + fault->name + " at " + call->call + " " + std::to_string(position) +
           (call->after_eagain_of.empty() ? "" : " (after EAGAIN from " + call->after_eagain_of + ")");
  }
};

/// Every call of `table` that `calls` does not hold is a call the tool
/// makes that the table misses.
void expect_every_call_in(const std::vector<CallFaults>& table, const std::vector<std::string>& calls,
                          const std::string& where) {
  for (const std::string& call : calls) {
    const bool listed =
        std::any_of(table.begin(), table.end(), [&](const CallFaults& row) { return row.call == call; });
    EXPECT_TRUE(listed) << "the tool calls " << call << " on " << where
                        << ", which the table of faults misses";
  }
}

/// Whether `position` of a call that occurs `positions` times is faulted in
/// `setting`: every one, but for the hundreds of reads of the long report,
/// of which the first and last few, every eighth, and those around the read
/// after the progress text that fills the first output block.
bool is_faulted(const Setting& setting, std::size_t position, std::size_t positions) {
  if (setting.fixture->small || positions < 50) {
    return true;
  }
  // The header and the tail are read before the first block.
  const std::size_t crossing =
      3 + occurrences(std::string_view(setting.unfaulted->report).substr(0, 8192), "Calculating SHA1: ");
  const std::size_t distance = position > crossing ? position - crossing : crossing - position;
  return position <= 3 || position + 3 > positions || position % 8 == 0 || distance <= 2;
}

std::vector<FaultCase> cases_of(const std::vector<Setting>& settings, bool on_package) {
  std::vector<FaultCase> cases;
  for (const Setting& setting : settings) {
    const auto& calls = on_package ? setting.package_calls : setting.output_calls;
    expect_every_call_in(on_package ? package_calls() : output_calls(), calls, setting.name());
    for (const CallFaults& call : on_package ? package_calls() : output_calls()) {
      const std::size_t positions = positions_of(call, calls);
      for (std::size_t position = 1; position <= positions; ++position) {
        for (const Fault& fault : call.faults) {
          if (is_faulted(setting, position, positions)) {
            cases.push_back({&setting, on_package, &call, &fault, position});
          }
        }
      }
    }
  }
  return cases;
}

/// Expects every call of `table` to have been faulted somewhere: a call
/// that the tool stopped making, or that strace names otherwise, is not
/// tested any more.
void expect_every_row_used(const std::vector<CallFaults>& table, const std::vector<FaultCase>& cases) {
  for (const CallFaults& row : table) {
    const bool used =
        std::any_of(cases.begin(), cases.end(), [&](const FaultCase& c) { return c.call == &row; });
    EXPECT_TRUE(used) << row.call << " occurs in no unfaulted run";
  }
}

/// What is wrong with the run of `c`; a fault at a position that the run
/// did not reach leaves it unfaulted, which only an unsteady call may do.
std::string fault_in_case(const FaultCase& c, const TempDir& dir, std::size_t id,
                          std::atomic<std::size_t>& missed) {
  const std::string trace = dir.path("run-" + std::to_string(id) + ".trace");
  const ToolRun run = run_in(*c.setting, dir, id, c.on_package, c.injections(), trace);
  const bool made = was_injected(trace, c.injections().back());
  if (!made && c.steady()) {
    return c.name() + ": the fault was never made";
  }
  missed += made ? 0 : 1;
  const std::string fault =
      fault_in(run, made ? c.fault->outcome : Outcome::unchanged, *c.setting->unfaulted, c.fault->error);
  return fault.empty() ? fault : c.name() + ": " + fault;
}

/// Shows, for each call, its faults and its positions in each setting.
void show_positions(const std::vector<FaultCase>& cases) {
  std::map<std::string, std::map<std::string, std::set<std::size_t>>> positions;
  std::map<std::string, std::size_t> faults;
  for (const FaultCase& c : cases) {
    positions[c.call->call][c.setting->name()].insert(c.position);
    faults[c.call->call] = c.call->faults.size();
  }
  for (const auto& [call, settings] : positions) {
    std::cout << call << ", " << faults[call] << " faults, positions:";
    for (const auto& [setting, faulted] : settings) {
      std::cout << " " << setting << " " << faulted.size() << " of " << *faulted.rbegin() << ";";
    }
    std::cout << "\n";
  }
}

/// Runs every case and expects each to hold; says how many runs there were.
void expect_every_case_holds(const std::vector<FaultCase>& cases, const TempDir& dir) {
  show_positions(cases);
  std::atomic<std::size_t> missed{0};
  const auto verdicts =
      judge_in_parallel(cases.size(), [&](std::size_t i) { return fault_in_case(cases[i], dir, i, missed); });
  for (const std::string& verdict : verdicts) {
    EXPECT_EQ(verdict, "");
  }
  std::cout << cases.size() << " faulted runs, " << missed
            << " of them at a position that their run did not reach\n";
}

class FaultSuite : public InjectedFaults {
 protected:
  /// The settings, each traced and run once without a fault; the unfaulted
  /// report is the same on every output.
  std::vector<Setting> traced_settings(bool for_package) {
    std::vector<Setting> settings = settings_for(fixtures_, for_package);
    trace_unfaulted(settings, dir_);
    for (const Setting& setting : settings) {
      const Unfaulted plain = unfaulted_run(setting.fixture->path);
      EXPECT_EQ(setting.unfaulted->run.out, plain.run.out) << setting.name();
      EXPECT_EQ(setting.unfaulted->run.status, plain.run.status) << setting.name();
    }
    return settings;
  }

  [[nodiscard]] const Fixture& fixture(std::string_view name) const {
    return *std::find_if(fixtures_.begin(), fixtures_.end(),
                         [name](const Fixture& f) { return f.name == name; });
  }

  const std::vector<Fixture> fixtures_ = fixtures(dir_);
};

TEST_F(FaultSuite, EveryCallOnThePackageAtEveryPosition) {
  const std::vector<Setting> settings = traced_settings(true);
  const std::vector<FaultCase> cases = cases_of(settings, true);
  expect_every_row_used(package_calls(), cases);
  expect_every_case_holds(cases, dir_);
}

TEST_F(FaultSuite, EveryCallOnStandardOutputAtEveryPosition) {
  const std::vector<Setting> settings = traced_settings(false);
  const std::vector<FaultCase> cases = cases_of(settings, false);
  expect_every_row_used(output_calls(), cases);
  expect_every_case_holds(cases, dir_);
}

/// The tool on `package` with standard output the full disk /dev/full and
/// standard error the file `err`, under `prefix`; the run's err is the file's.
ToolRun run_to_full_disk(const std::string& package, const std::string& err,
                         const std::vector<std::string>& prefix) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (full < 0 || err_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open");
  }
  ToolRun run = run_tool(Launch{
      .arguments = {package}, .stdout_fd = full, .stderr_fd = err_fd, .prefix = prefix, .limit = HUNG});
  ::close(full);
  ::close(err_fd);
  run.err = read_file(err);
  return run;
}

/// One fault at one position of a call on standard error.
struct ErrorOutputCase {
  const Fault* fault;
  std::vector<Injection> injections;
};

std::vector<ErrorOutputCase> error_output_cases(const std::vector<std::string>& calls) {
  std::vector<ErrorOutputCase> cases;
  for (const CallFaults& call : error_output_calls()) {
    for (std::size_t position = 1; position <= positions_of(call, calls); ++position) {
      for (const Fault& fault : call.faults) {
        cases.push_back({&fault, injections_for(call, fault, position)});
      }
    }
  }
  return cases;
}

TEST_F(FaultSuite, EveryCallOnStandardErrorAtEveryPosition) {
  const std::string package = fixture("intact").path;
  const std::string unfaulted_err = dir_.path("unfaulted.err");
  const std::string trace = dir_.path("unfaulted.trace");
  const Unfaulted unfaulted(run_to_full_disk(package, unfaulted_err, under_strace(unfaulted_err, {}, trace)),
                            usage());
  ASSERT_EQ(unfaulted.run.err, lost_output_notice(ENOSPC));
  const std::vector<std::string> calls = calls_in_trace(trace);
  expect_every_call_in(error_output_calls(), calls, "standard error");
  const std::vector<ErrorOutputCase> cases = error_output_cases(calls);
  const auto verdicts = judge_in_parallel(cases.size(), [&](std::size_t i) {
    const ErrorOutputCase& c = cases[i];
    const std::string err = dir_.path("run-" + std::to_string(i) + ".err");
    const std::string run_trace = err + ".trace";
    const ToolRun run = run_to_full_disk(package, err, under_strace(err, c.injections, run_trace));
    const std::string wrong = was_injected(run_trace, c.injections.back())
                                  ? fault_in(run, c.fault->outcome, unfaulted, c.fault->error)
                                  : "the fault was never made";
    return wrong.empty() ? wrong
                         : c.fault->name + " at " + c.injections.back().call + " " +
                               c.injections.back().when + ": " + wrong;
  });
  for (const std::string& verdict : verdicts) {
    EXPECT_EQ(verdict, "");
  }
  std::cout << cases.size() << " faulted runs\n";
}

/// A cachestat(2) answer of the preloaded library, and what it must lead to.
struct CachestatFault {
  std::string name;    ///< for messages
  std::string answer;  ///< the library's: "error=N", "missing", "signal"
  bool lasting;
  Outcome outcome;
};

/// A kernel without the call, a seccomp filter that refuses it, errors that
/// no correct call gets, an interrupt, and a page missing: each leaves the
/// reading ahead to the kernel or to the tool, never changing what it reads.
/// After a failed call the tool looks without cachestat, on a device whose
/// read-ahead the library says is 128 KiB: with preadv2 at each probe.
std::vector<CachestatFault> cachestat_faults() {
  std::vector<CachestatFault> faults;
  for (const auto& [name, code] : {std::pair{"ENOSYS", ENOSYS},
                                   {"EPERM", EPERM},
                                   {"EBADF", EBADF},
                                   {"EINVAL", EINVAL},
                                   {"EFAULT", EFAULT},
                                   {"EINTR", EINTR}}) {
    for (const bool lasting : {false, true}) {
      faults.push_back({name, "error=" + std::to_string(code), lasting, Outcome::unchanged});
    }
  }
  faults.push_back({"page missing", "missing", false, Outcome::unchanged});
  faults.push_back({"SIGINT", "signal", false, Outcome::interrupted});
  return faults;
}

/// The settings for the library of cachestat answers with `fault` and `log`,
/// on a device whose own read-ahead is small.
std::vector<std::string> cachestat_settings(const std::string& fault, const std::string& log) {
  std::vector<std::string> settings = cachestat_answers(fault, log);
  settings.emplace_back("TOVIK_READ_AHEAD_KB=128");
  return settings;
}

/// The positions and answers in a log of the library of cachestat answers.
std::vector<std::string> cachestat_log(const std::string& path) {
  std::ifstream log(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST_F(FaultSuite, EveryCachestatAtEveryPosition) {
  const std::string package = fixture("read ahead").path;
  const std::string unfaulted_log = dir_.path("cachestat.log");
  const Unfaulted unfaulted(
      {run_tool(Launch{.arguments = {package},
                       .prefix = with_environment(cachestat_settings("", unfaulted_log)),
                       .limit = HUNG}),
       usage()});
  EXPECT_EQ(fault_in(unfaulted.run, Outcome::unchanged, unfaulted_run(package), 0), "");
  const std::size_t positions = cachestat_log(unfaulted_log).size();
  ASSERT_GT(positions, 1U) << "the digest no longer probes the page cache";
  const std::vector<CachestatFault> faults = cachestat_faults();
  const auto verdicts = judge_in_parallel(faults.size() * positions, [&](std::size_t i) {
    const CachestatFault& fault = faults[i / positions];
    const std::size_t position = i % positions + 1;
    const std::string when = std::to_string(position) + (fault.lasting ? "+" : "");
    const std::string log = dir_.path("cachestat-" + std::to_string(i) + ".log");
    const ToolRun run =
        run_tool(Launch{.arguments = {package},
                        .prefix = with_environment(cachestat_settings(fault.answer + ":" + when, log)),
                        .limit = HUNG});
    const std::vector<std::string> calls = cachestat_log(log);
    const std::string where = fault.name + (fault.lasting ? " lasting" : "") + " at cachestat " + when + ": ";
    if (calls.size() < position || calls[position - 1] != std::to_string(position) + " " + fault.answer) {
      return where + "the fault was never made";
    }
    const std::string wrong = fault_in(run, fault.outcome, unfaulted, 0);
    if (!wrong.empty()) {
      return where + wrong;
    }
    // The n-th probe comes before the block at n MiB, which is read; the
    // interrupt ends the digest before the text of the block after it.
    const std::size_t texts = occurrences(run.out, "Calculating SHA1: ");
    return fault.outcome != Outcome::interrupted || texts == BLOCKS_PER_MIB * position + 1
               ? ""
               : where + std::to_string(texts) + " progress texts";
  });
  for (const std::string& verdict : verdicts) {
    EXPECT_EQ(verdict, "");
  }
  std::cout << verdicts.size() << " faulted runs, " << positions << " positions\n";
}

/// Writes the page cache's pages of `path` back and drops those from
/// `offset` on; those before stay, as written, with no read-ahead pending.
void drop_pages_from(const std::string& path, std::int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "fsync " + path);
  }
  const int advice = ::posix_fadvise(fd, offset, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  if (advice != 0) {
    throw std::system_error(advice, std::generic_category(), "posix_fadvise " + path);
  }
}

/// Whether the page of `path` that holds `offset` is in the page cache.
bool is_page_cached(const std::string& path, std::int64_t offset) {
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + path);
  }
  const auto length = static_cast<std::size_t>(page);
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset - offset % page);
  const int map_error = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) {
    throw std::system_error(map_error, std::generic_category(), "mmap " + path);
  }
  unsigned char resident = 0;
  const int status = ::mincore(mapped, length, &resident);
  const int mincore_error = errno;
  ::munmap(mapped, length);
  if (status != 0) {
    throw std::system_error(mincore_error, std::generic_category(), "mincore " + path);
  }
  return (resident & 1U) != 0;
}

/// Whether the kernel answers cachestat(2) on `path` to this process.
bool kernel_answers_cachestat(const std::string& path) {
#ifdef __NR_cachestat
  constexpr long CACHESTAT = __NR_cachestat;
#else
  constexpr long CACHESTAT = 451;
#endif
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::array<std::uint64_t, 2> range{0, 1};
  std::array<std::uint64_t, 5> counts{};
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + path);
  }
  const bool answers = ::syscall(CACHESTAT, fd, range.data(), counts.data(), 0) == 0;
  ::close(fd);
  return answers;
}

// The pages from the first probe's, at 2 MiB, on dropped from the page
// cache, while those before it stay cached and so start no read-ahead of the
// kernel's that could bring them back. A cold file may not do: on a device
// that reads ahead megabytes, the kernel's own read-ahead keeps well ahead
// of the probe. Another job that empties the page cache meanwhile does the
// same; such a run is made again. The tool runs with `settings` in its
// environment.
void expect_real_miss_takes_the_read_ahead_path(const std::string& package,
                                                const std::vector<std::string>& settings,
                                                const TempDir& dir) {
  constexpr std::int64_t FIRST_PROBE = std::int64_t{2} << 20;
  constexpr int ATTEMPTS = 5;
  const Unfaulted unfaulted = unfaulted_run(package);
  struct Case {
    std::vector<Injection> injections;
    Outcome outcome;
  };
  const std::vector<Case> cases = {{{}, Outcome::unchanged},
                                   {{{"fadvise64", "error=EIO", "1"}}, Outcome::unchanged},
                                   {{{"fadvise64", "error=EINVAL", "2+"}}, Outcome::unchanged},
                                   {{{"fadvise64", "signal=SIGINT", "1"}}, Outcome::interrupted}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string trace = dir.path("real-miss-" + std::to_string(i) + ".trace");
    ToolRun run;
    for (int attempt = 0; attempt < ATTEMPTS && count_of(calls_in_trace(trace), "fadvise64") == 0;
         ++attempt) {
      drop_pages_from(package, FIRST_PROBE);
      if (is_page_cached(package, FIRST_PROBE)) {
        GTEST_SKIP() << "the scratch folder's file system keeps its pages in memory";
      }
      run = run_tool(Launch{
          .arguments = {package},
          .prefix = with_traced_environment(under_strace(package, cases[i].injections, trace), settings),
          .limit = HUNG});
    }
    EXPECT_GT(count_of(calls_in_trace(trace), "fadvise64"), 0U)
        << "case " << i << ": no read-ahead of its own";
    EXPECT_EQ(fault_in(run, cases[i].outcome, unfaulted, 0), "") << "case " << i;
  }
}

// Without the library of answers: the kernel's own cachestat finds the page
// missing.
TEST_F(FaultSuite, RealMissingPageTakesTheReadAheadPath) {
  const std::string package = fixture("read ahead").path;
  if (!kernel_answers_cachestat(package)) {
    GTEST_SKIP() << "the kernel does not answer cachestat(2) here; "
                    "RealMissingPageWithoutCachestatTakesTheReadAheadPath looks without it";
  }
  expect_real_miss_takes_the_read_ahead_path(package, {}, dir_);
}

// cachestat refused by the library, on a device whose read-ahead it says is
// 128 KiB: the look with preadv2 finds the page missing, on any kernel.
TEST_F(FaultSuite, RealMissingPageWithoutCachestatTakesTheReadAheadPath) {
  expect_real_miss_takes_the_read_ahead_path(fixture("read ahead without cachestat").path,
                                             without_cachestat(), dir_);
}

// A limit on the size of the file that standard output is: the write that
// crosses it goes out in part, the next fails with EFBIG.
TEST_F(FaultSuite, FileSizeLimitCutsTheOutputAtAndAroundOneBlock) {
  struct Cut {
    const Fixture* fixture;
    std::int64_t limit;  ///< below 0: that far below the size of the unfaulted output
  };
  const Fixture& intact = fixture("intact");
  const Fixture& other = fixture("no package");
  const Fixture& long_report = fixture("long report");
  const std::vector<Cut> cuts = {{&intact, 1},         {&intact, 100},       {&intact, -1},
                                 {&intact, 0},         {&other, 20},         {&other, -1},
                                 {&long_report, 4096}, {&long_report, 8191}, {&long_report, 8192},
                                 {&long_report, 8193}, {&long_report, -1},   {&long_report, 0}};
  const auto verdicts = judge_in_parallel(cuts.size(), [&](std::size_t i) {
    const Cut& cut = cuts[i];
    const Unfaulted unfaulted = unfaulted_run(cut.fixture->path);
    const auto size = static_cast<std::int64_t>(unfaulted.run.out.size());
    const std::int64_t limit = cut.limit > 0 ? cut.limit : size + cut.limit;
    StandardOutput out(OutputKind::file, dir_, "cut-" + std::to_string(i));
    const ToolRun run =
        out.run(Launch{.arguments = {cut.fixture->path},
                       .prefix = {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), "--"}});
    const std::string where = cut.fixture->name + " cut at " + std::to_string(limit) + ": ";
    if (limit >= size) {
      const std::string wrong = fault_in(run, Outcome::unchanged, unfaulted, 0);
      return wrong.empty() ? wrong : where + wrong;
    }
    const std::string wrong = fault_in(run, Outcome::output_lost, unfaulted, EFBIG);
    if (!wrong.empty()) {
      return where + wrong;
    }
    return run.out == unfaulted.run.out.substr(0, static_cast<std::size_t>(limit))
               ? ""
               : where + "not all that fitted";
  });
  for (const std::string& verdict : verdicts) {
    EXPECT_EQ(verdict, "");
  }
}

TEST_F(FaultSuite, RealShortReadsAndWritesGiveTheUnfaultedReport) {
  std::vector<Setting> settings;
  for (const Fixture& fixture : fixtures_) {
    for (const OutputKind output : OUTPUTS) {
      settings.push_back({&fixture, output, std::nullopt, {}, {}});
    }
  }
  const auto verdicts = judge_in_parallel(settings.size(), [&](std::size_t i) {
    const Setting& setting = settings[i];
    StandardOutput out(setting.output, dir_, "short-" + std::to_string(i));
    const ToolRun run =
        out.run(Launch{.arguments = {setting.fixture->path}, .prefix = with_short_transfers()});
    const std::string wrong = fault_in(run, Outcome::unchanged, unfaulted_run(setting.fixture->path), 0);
    return wrong.empty() ? wrong : setting.name() + ": " + wrong;
  });
  for (const std::string& verdict : verdicts) {
    EXPECT_EQ(verdict, "");
  }
  // The library did cut them: the digest asks for half a block, and gets it.
  const std::string package = fixture("intact").path;
  const std::string trace = dir_.path("short.trace");
  std::vector<std::string> prefix = under_strace(package, {}, trace);
  prefix.insert(prefix.end() - 1, {"-E", short_transfers_preload()});
  ASSERT_EQ(run_tool(Launch{.arguments = {package}, .prefix = prefix}).status, 0);
  const std::string log = read_file(trace);
  EXPECT_NE(log.find(", 32768) = 32768"), std::string::npos) << log;
  EXPECT_EQ(log.find(", 65536)"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovik::testing
