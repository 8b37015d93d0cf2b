// End-to-end tests of the tovik binary under injected faults: system calls on
// the package and on the standard streams that fail, are interrupted or move
// less than asked, each at every position where it occurs in a run. Every run
// is judged against the run of the same package without the fault.
//
// One runner makes every faulted run. A setting is a fixture on one output
// with the target that its faults are made on; a case is one fault in one
// setting, with the outcome it must lead to. Each case's run is judged the
// same way: whether its fault was made, then against the setting's unfaulted
// run.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "fault_injection.hpp"
#include "fault_outcomes.hpp"
#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

// A run of a few hundred milliseconds that has not ended by then is hung,
// however loaded the machine.
constexpr std::chrono::seconds HUNG(30);
// 480 blocks and a part: a report of about 10 KiB, more than one output block.
constexpr std::int64_t LONG_SIZE = 480 * 65536 + 5000;
// Past the read-ahead's probes at 1, 2, 3 and 4 MiB, short of one at 5.
constexpr std::size_t BLOCKS_PER_MIB = 16;
constexpr std::size_t READ_AHEAD_SIZE = (std::size_t{11} << 19) - 1000;
// The size in which block-buffered output goes out.
constexpr std::size_t OUTPUT_BLOCK = 8192;
// The text that each block of the digest shows before it is read.
constexpr std::string_view PROGRESS = "Calculating SHA1: ";

// The operations that the suite faults, as fault_injection.hpp names them
// whatever system call makes them: every table and test below names them
// through these. cachestat is the name that the library of cachestat answers
// logs its one call under.
namespace call_name {
constexpr const char* OPEN = "open";
constexpr const char* STAT = "stat";
constexpr const char* SEEK = "lseek";
constexpr const char* READ = "read";
constexpr const char* CLOSE = "close";
constexpr const char* ADVISE = "fadvise";
constexpr const char* PEEK = "preadv2";
constexpr const char* FCNTL = "fcntl";
constexpr const char* IOCTL = "ioctl";
constexpr const char* WRITE = "write";
constexpr const char* POLL = "poll";
constexpr const char* CACHESTAT = "cachestat";
}  // namespace call_name

Bytes pkg_body(std::size_t size, std::uint32_t seed) {
  return builder::concatenate(builder::pkg_header({.content_id = std::string(SAMPLE_CONTENT_ID)}),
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

Unfaulted unfaulted_run(const std::string& package) { return {run_tool({package}), usage_line()}; }

// The faults: every call that the tool makes on the package, on its standard
// streams and on the page cache, each fault at every position where the call
// occurs in an unfaulted run.

/// A fault and what it must lead to.
struct Fault {
  std::string name;    ///< for messages
  std::string action;  ///< strace's, such as "error=EIO" or "signal=SIGINT"; or the library's answer
  bool lasting;        ///< every such call from its position on, not that one alone
  int error;           ///< the error that the notice names; 0 for a signal, or for no notice
  Outcome outcome;
};

Fault error(const char* name, int code, Outcome outcome, bool lasting = false) {
  return {std::string(name) + (lasting ? " lasting" : ""), std::string("error=") + name, lasting, code,
          outcome};
}

Fault sigint(Outcome outcome) { return {"SIGINT", "signal=SIGINT", false, 0, outcome}; }

/// An operation of the tool's, with the faults it gets at each of its
/// positions. A call that the tool makes only after another call met EAGAIN
/// names that one: its positions are those of the other, each faulted with
/// EAGAIN so that the call follows.
struct CallFaults {
  std::string call;
  std::vector<Fault> faults;
  std::string after_eagain_of;
  bool sampled = false;  ///< hundreds of positions in a long digest: only some of them faulted
};

// An interrupted open, stat or lseek fails the check: on Linux only a signal
// handler interrupts them, and the tool's one handler records a SIGINT, which
// ends the check anyway. An interrupted close has closed the package all the
// same (the check took it for a failure once).
const std::vector<CallFaults>& package_calls() {
  static const std::vector<CallFaults> table = {
      {call_name::OPEN,
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::check_fails),
        sigint(Outcome::interrupted)}},
      {call_name::STAT,
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::check_fails),
        sigint(Outcome::interrupted)}},
      {call_name::SEEK,
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::check_fails),
        sigint(Outcome::interrupted)}},
      {.call = call_name::READ,
       .faults = {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::unchanged),
                  sigint(Outcome::interrupted)},
       .sampled = true},
      {call_name::CLOSE,
       {error("EIO", EIO, Outcome::check_fails), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::interrupted)}},
      // Read-ahead advice refused is advice not taken.
      {call_name::ADVISE,
       {error("EINVAL", EINVAL, Outcome::unchanged), error("ESPIPE", ESPIPE, Outcome::unchanged),
        error("EIO", EIO, Outcome::unchanged), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::interrupted)}},
      // The read-ahead's look at the page cache without cachestat: a page
      // found missing starts the read-ahead, a look that fails ends it.
      {call_name::PEEK,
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
/// one that fails from its position on, as `failed_lasting`. `terminal`
/// says whether the stream is asked whether it is a terminal.
std::vector<CallFaults> stream_calls(Outcome failed_once, Outcome failed_lasting, Outcome interrupt,
                                     bool terminal) {
  std::vector<Fault> write_faults = {error("EINTR", EINTR, Outcome::unchanged),
                                     error("EAGAIN", EAGAIN, Outcome::unchanged), sigint(interrupt)};
  for (const auto& [name, code] :
       {std::pair{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE}, {"EFBIG", EFBIG}}) {
    write_faults.push_back(error(name, code, failed_once));
    write_faults.push_back(error(name, code, failed_lasting, true));
  }
  // strace skips the call and returns 0: nothing moved, nothing failed. The
  // tool once took that for progress and wrote again, for ever.
  for (const bool lasting : {false, true}) {
    write_faults.push_back({lasting ? "nothing written, lasting" : "nothing written", "retval=0", lasting,
                            ENOSPC, lasting ? failed_lasting : failed_once});
  }
  std::vector<CallFaults> table = {
      {call_name::FCNTL,
       {error("EIO", EIO, Outcome::unchanged), error("EINTR", EINTR, Outcome::unchanged),
        sigint(Outcome::killed_by_sigint)}},
      {call_name::WRITE, write_faults},
      // A failing wait after part of a block went out once left that part to
      // go out again.
      {call_name::POLL,
       {error("ENOMEM", ENOMEM, failed_once), error("EINTR", EINTR, Outcome::unchanged), sigint(interrupt)},
       call_name::WRITE},
  };
  if (terminal) {
    table.push_back({call_name::IOCTL,
                     {error("EIO", EIO, Outcome::unchanged), error("EINTR", EINTR, Outcome::unchanged),
                      sigint(Outcome::interrupted)}});
  }
  return table;
}

const std::vector<CallFaults>& output_calls() {
  static const std::vector<CallFaults> table =
      stream_calls(Outcome::delivery_fails, Outcome::output_lost, Outcome::interrupted_or_unchanged, true);
  return table;
}

// Standard error only ever receives the notice of a lost output. A failure
// to write it has nowhere to be reported; the status says it all the same.
// Only standard output is asked whether it is a terminal. A SIGINT while
// standard error is written still ends the run as killed by SIGINT.
const std::vector<CallFaults>& error_output_calls() {
  static const std::vector<CallFaults> table = stream_calls(
      Outcome::diagnostic_lost, Outcome::diagnostic_lost, Outcome::interrupted_or_unchanged, false);
  return table;
}

/// An answer of the library of cachestat answers: "error=N" fails with errno
/// N. No notice names it.
Fault answer(const std::string& name, const std::string& action, Outcome outcome, bool lasting = false) {
  return {name + (lasting ? " lasting" : ""), action, lasting, 0, outcome};
}

/// cachestat(2) as the library of cachestat answers answers it: a kernel
/// without the call, a seccomp filter that refuses it, errors that no
/// correct call gets, an interrupt, and a page missing. Each leaves the
/// reading ahead to the kernel or to the tool, never changing what it reads.
/// After a failed call the tool looks without cachestat, on a device whose
/// read-ahead the library says is 128 KiB: with preadv2 at each probe.
const std::vector<CallFaults>& page_cache_calls() {
  static const std::vector<CallFaults> table = [] {
    std::vector<Fault> faults;
    for (const auto& [name, code] : {std::pair{"ENOSYS", ENOSYS},
                                     {"EPERM", EPERM},
                                     {"EBADF", EBADF},
                                     {"EINVAL", EINVAL},
                                     {"EFAULT", EFAULT},
                                     {"EINTR", EINTR}}) {
      for (const bool lasting : {false, true}) {
        faults.push_back(answer(name, "error=" + std::to_string(code), Outcome::unchanged, lasting));
      }
    }
    faults.push_back(answer("page missing", "missing", Outcome::unchanged));
    faults.push_back(answer("SIGINT", "signal", Outcome::interrupted));
    return std::vector<CallFaults>{{call_name::CACHESTAT, faults}};
  }();
  return table;
}

/// What strace injects for `fault` at `position` of `call`; for the page
/// cache, the library's answer there.
std::vector<Injection> injections_for(const CallFaults& call, const Fault& fault, std::size_t position) {
  const std::string when = std::to_string(position) + (fault.lasting ? "+" : "");
  if (call.after_eagain_of.empty()) {
    return {{call.call, fault.action, when}};
  }
  return {{call.after_eagain_of, "error=EAGAIN", std::to_string(position)}, {call.call, fault.action, "1"}};
}

/// How many positions `call` has in a run that made `calls`.
std::size_t positions_of(const CallFaults& call, const std::vector<TracedCall>& calls) {
  return count_of(calls, call.after_eagain_of.empty() ? call.call : call.after_eagain_of);
}

// The fixtures, each with the outputs that the calls on its package and on
// standard output are faulted on.

/// A package of the suite's, and the outputs that the faults of the calls on
/// it and on standard output run on.
struct Fixture {
  std::string name;
  std::string path;
  std::vector<OutputKind> package_outputs;
  std::vector<OutputKind> stream_outputs;
  std::vector<std::string> environment;  ///< settings for the tool's environment under strace
};

std::vector<OutputKind> every_output() {
  return {OutputKind::file, OutputKind::pipe, OutputKind::nonblocking_pipe, OutputKind::terminal};
}

/// The settings that make the tool look at the page cache without
/// cachestat, on a device whose own read-ahead is small: cachestat refused
/// as by a kernel before Linux 6.5, a read-ahead of 128 KiB.
std::vector<std::string> without_cachestat() {
  std::vector<std::string> settings = cachestat_answers("error=" + std::to_string(ENOSYS) + ":1+");
  settings.emplace_back("TOVIK_READ_AHEAD_KB=128");
  return settings;
}

// The small ones run on every output. The long report's hundreds of reads go
// the same way on every output, so a file is enough for the calls on its
// package; its deliveries of a block each matter on a file and on pipes, as
// on a terminal every text goes out on its own. The read-ahead's calls are on
// the package alone.
//
// The tool probes the page cache ahead of a digest longer than 2 MiB, and
// reads ahead itself where the page is missing; the library of cachestat
// answers makes it find the page each time, or missing at the first probe,
// whatever the page cache holds on a machine that other jobs share, and
// whatever the kernel. Without cachestat it looks with preadv2, which finds
// the fixture, just written, in the page cache.
std::vector<Fixture> fixtures(const TempDir& dir) {
  const std::vector<OutputKind> every = every_output();
  const std::string read_ahead = read_ahead_package(dir);
  return {{"intact", small_package(dir, true), every, every},
          {"corrupt", small_package(dir, false), every, every},
          {"no package", not_a_package(dir), every, every},
          {"PS4", ps4_package(dir), every, every},
          {"long report",
           long_package(dir),
           {OutputKind::file},
           {OutputKind::file, OutputKind::pipe, OutputKind::nonblocking_pipe},
           cachestat_answers("")},
          {"read ahead", read_ahead, {OutputKind::file}, {}, cachestat_answers("missing:1")},
          {"read ahead without cachestat", read_ahead, {OutputKind::file}, {}, without_cachestat()}};
}

/// What a setting's faults are made on, and so how its runs start and how a
/// run shows its fault made.
enum class Target {
  package,          ///< strace, on the calls on the package
  standard_output,  ///< strace, on the calls on standard output
  standard_error,   ///< strace, on the calls on standard error, a file
  page_cache,       ///< the library of cachestat answers: strace cannot fault cachestat(2)
  output_size,      ///< prlimit's limit on the size of the file that standard output is
  every_transfer,   ///< the library that cuts every read and write short
};

/// The table of the calls on `target`; none for a target without calls.
const std::vector<CallFaults>& table_of(Target target) {
  static const std::vector<CallFaults> none;
  switch (target) {
    case Target::package:
      return package_calls();
    case Target::standard_output:
      return output_calls();
    case Target::standard_error:
      return error_output_calls();
    case Target::page_cache:
      return page_cache_calls();
    case Target::output_size:
    case Target::every_transfer:
      return none;
  }
  return none;
}

/// A fixture on one output with one target, and its run without a fault.
struct Setting {
  const Fixture* fixture;
  OutputKind output;
  Target target;
  std::optional<Unfaulted> unfaulted;
  std::vector<TracedCall> calls;  ///< the calls on the target in the unfaulted run, in order

  [[nodiscard]] std::string name() const { return fixture->name + " on a " + name_of(output); }
};

/// A text that a run shows so many times.
struct Shown {
  std::string text;
  std::size_t times;
};

/// One fault in one setting, and how its run must end.
struct Case {
  const Setting* setting;
  std::string fault;                  ///< for messages, such as "EIO at read 3"
  std::vector<Injection> injections;  ///< strace's; for the page cache, the library's answer
  Outcome outcome;
  int error;  ///< the error that the notice names; 0 for none
  /// Whether a fault that the run did not make fails the case; otherwise
  /// that run must be unfaulted.
  bool steady = true;
  const CallFaults* row = nullptr;       ///< the row of the table that the case comes from, if any
  std::size_t position = 0;              ///< where among the positions of that row's call
  std::int64_t size_limit = 0;           ///< for the output size, the limit
  std::optional<std::size_t> delivered;  ///< how much of the unfaulted output arrives, exactly
  std::optional<Shown> shown;            ///< a text that the run shows so many times
};

// The runner.

std::string log_path(const TempDir& dir, const std::string& name) { return dir.path(name + ".log"); }

/// The words that start the tool in `setting` with the fault of `faulted`,
/// or with none; `target` is what strace's -P takes, and `log` gets the
/// calls on it. Under a size limit and with short transfers the page cache
/// answers for itself, as in the plain runs that they are judged against.
std::vector<std::string> prefix_in(const Setting& setting, const Case* faulted, const std::string& target,
                                   const std::string& log) {
  switch (setting.target) {
    case Target::package:
    case Target::standard_output:
    case Target::standard_error:
      return with_traced_environment(
          under_strace(target, faulted != nullptr ? faulted->injections : std::vector<Injection>{}, log,
                       setting.calls),
          setting.fixture->environment);
    case Target::page_cache: {
      // After a failed cachestat the tool looks with preadv2, on a device
      // whose own read-ahead is small.
      const Injection* answer = faulted != nullptr ? &faulted->injections.back() : nullptr;
      std::vector<std::string> settings =
          cachestat_answers(answer != nullptr ? answer->action + ":" + answer->when : "", log);
      settings.emplace_back("TOVIK_READ_AHEAD_KB=128");
      return with_environment(settings);
    }
    case Target::output_size:
      if (faulted == nullptr) {
        return {};
      }
      return {"/usr/bin/prlimit", "--fsize=" + std::to_string(faulted->size_limit), "--"};
    case Target::every_transfer:
      return faulted != nullptr ? with_short_transfers() : std::vector<std::string>{};
  }
  return {};
}

/// The tool in `setting` with the fault of `faulted`, or with none; its
/// files are named after `name`.
ToolRun run_in(const Setting& setting, const Case* faulted, const TempDir& dir, const std::string& name) {
  StandardOutput out(setting.output, dir, name);
  std::optional<ErrorFile> err;
  if (setting.target == Target::standard_error) {
    err.emplace(dir, name);
  }
  const std::string target = setting.target == Target::package ? setting.fixture->path
                             : err                             ? err->path()
                                                               : out.target();
  Launch launch{.arguments = {setting.fixture->path},
                .prefix = prefix_in(setting, faulted, target, log_path(dir, name)),
                .limit = HUNG};
  if (err) {
    launch.stderr_fd = err->descriptor();
  }
  ToolRun run = out.run(launch);
  if (err) {
    run.err = read_file(err->path());
  }
  return run;
}

/// The lines of the file at `path`.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

/// The calls on `setting`'s target in `log`: strace's trace, or the library
/// of cachestat answers' line for each call. A size limit and short
/// transfers keep no log.
std::vector<TracedCall> calls_in_log(const Setting& setting, const std::string& log) {
  switch (setting.target) {
    case Target::package:
    case Target::standard_output:
    case Target::standard_error:
      return calls_in_trace(log);
    case Target::page_cache:
      return std::vector<TracedCall>(lines_of(log).size(), {call_name::CACHESTAT, call_name::CACHESTAT});
    case Target::output_size:
    case Target::every_transfer:
      return {};
  }
  return {};
}

/// Whether the run of `c`, with `log`, made its fault: strace marks its last
/// injection made, and the library of cachestat answers logs its answer at
/// each position. A size limit and short transfers are made by the run
/// itself; a limit that the output does not reach has the unfaulted outcome.
bool was_made(const Case& c, const std::string& log) {
  switch (c.setting->target) {
    case Target::package:
    case Target::standard_output:
    case Target::standard_error:
      return was_injected(log, c.injections.back());
    case Target::page_cache: {
      const std::vector<std::string> lines = lines_of(log);
      return c.position >= 1 && lines.size() >= c.position &&
             lines[c.position - 1] == std::to_string(c.position) + " " + c.injections.back().action;
    }
    case Target::output_size:
    case Target::every_transfer:
      return true;
  }
  return false;
}

/// What `run` delivers that `c` does not allow beyond its outcome: other
/// than so much of the unfaulted output, a text other than so many times.
std::string beyond_outcome(const Case& c, const ToolRun& run) {
  if (c.delivered && run.out != c.setting->unfaulted->run.out.substr(0, *c.delivered)) {
    return "not all that fitted";
  }
  if (c.shown) {
    const std::size_t times = occurrences(run.out, c.shown->text);
    if (times != c.shown->times) {
      return "\"" + c.shown->text + "\" " + std::to_string(times) + " times";
    }
  }
  return "";
}

/// The outcome that the run of `c`, with `log`, must have: its case's where
/// it made its fault, the unfaulted one where it did not. Once a SIGINT has
/// left the waits for room on standard output the rest of the grace, one
/// that runs out gives up what is left; how much had gone out by then is
/// the reader's pace, and the log shows the wait that ran out.
Outcome outcome_of(const Case& c, bool made, const std::string& log) {
  if (!made) {
    return Outcome::unchanged;
  }
  const bool interrupted =
      c.outcome == Outcome::interrupted || c.outcome == Outcome::interrupted_or_unchanged;
  if (interrupted && c.setting->target == Target::standard_output && shows_wait_timed_out(log)) {
    return Outcome::given_up_after_grace;
  }
  return c.outcome;
}

/// How many times the run with `log` made the call that `c` faults last,
/// and how many times its setting's unfaulted run did.
std::string calls_made(const Case& c, const std::string& log) {
  const std::string& operation = c.injections.back().operation;
  return operation + " made " + std::to_string(count_of(calls_in_log(*c.setting, log), operation)) +
         " times, unfaulted " + std::to_string(count_of(c.setting->calls, operation));
}

/// What is wrong with the run of `c`; empty when it is sound. A fault at a
/// position that an unsteady run did not reach leaves it unfaulted.
std::string verdict_on(const Case& c, const TempDir& dir, std::size_t id, std::atomic<std::size_t>& missed) {
  const std::string name = "run-" + std::to_string(id);
  const ToolRun run = run_in(*c.setting, &c, dir, name);
  const std::string log = log_path(dir, name);
  const bool made = was_made(c, log);
  std::string wrong;
  // A run killed as hung is judged as one, whatever it got to.
  if (!made && c.steady && !run.timed_out) {
    wrong = "the fault was never made (" + how_it_ended(run) + "; " + calls_made(c, log) + ")";
  } else {
    missed += made ? 0 : 1;
    wrong = fault_in(run, outcome_of(c, made, log), *c.setting->unfaulted, c.error);
    if (wrong.empty() && made) {
      wrong = beyond_outcome(c, run);
    }
  }
  return wrong.empty() ? wrong : c.setting->name() + ": " + c.fault + ": " + wrong;
}

/// Shows, for each call, its faults and its positions in each setting.
void show_positions(const std::vector<Case>& cases) {
  std::map<std::string, std::map<std::string, std::set<std::size_t>>> positions;
  std::map<std::string, std::size_t> faults;
  for (const Case& c : cases) {
    if (c.row != nullptr) {
      positions[c.row->call][c.setting->name()].insert(c.position);
      faults[c.row->call] = c.row->faults.size();
    }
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
void expect_every_case_holds(const std::vector<Case>& cases, const TempDir& dir) {
  show_positions(cases);
  std::atomic<std::size_t> missed{0};
  const auto verdicts =
      judge_in_parallel(cases.size(), [&](std::size_t i) { return verdict_on(cases[i], dir, i, missed); });
  for (const std::string& verdict : verdicts) {
    EXPECT_EQ(verdict, "");
  }
  std::cout << cases.size() << " faulted runs, " << missed
            << " of them at a position that their run did not reach\n";
}

// The cases.

// Of a call with this many positions or more, only some are faulted: the
// first and last few, every eighth, and a few either side of one.
constexpr std::size_t SAMPLED_FROM = 50;
constexpr std::size_t SAMPLED_AT_EACH_END = 3;
constexpr std::size_t SAMPLED_EVERY = 8;
constexpr std::size_t SAMPLED_AROUND = 2;

/// Whether `position` of `row`'s call, which occurs `positions` times in
/// `setting`, is faulted: every one, but for the hundreds of reads of a long
/// digest, of which those sampled, and those around the read that follows
/// the progress text that fills the first output block, which goes out then.
bool is_faulted(const Setting& setting, const CallFaults& row, std::size_t position, std::size_t positions) {
  // One read for each block, after the block's progress text, and before
  // them the reads of the header and the tail.
  const std::string_view report = setting.unfaulted->report;
  const std::size_t blocks = occurrences(report, PROGRESS);
  if (!row.sampled || positions < SAMPLED_FROM || positions < blocks) {
    return true;
  }
  const std::size_t crossing = positions - blocks + occurrences(report.substr(0, OUTPUT_BLOCK), PROGRESS) + 1;
  const std::size_t distance = position > crossing ? position - crossing : crossing - position;
  return position <= SAMPLED_AT_EACH_END || position + SAMPLED_AT_EACH_END > positions ||
         position % SAMPLED_EVERY == 0 || distance <= SAMPLED_AROUND;
}

/// `fault` at `position` of `row`'s call in `setting`.
Case table_case(const Setting& setting, const CallFaults& row, const Fault& fault, std::size_t position) {
  Case c{
      .setting = &setting,
      .fault = fault.name + " at " + row.call + " " + std::to_string(position) +
               (row.after_eagain_of.empty() ? "" : " (after EAGAIN from " + row.after_eagain_of + ")"),
      .injections = injections_for(row, fault, position),
      .outcome = fault.outcome,
      .error = fault.error,
      // On a non-blocking pipe, its reader decides how much of each write
      // goes out, and so where the writes are.
      .steady = setting.target != Target::standard_output || setting.output != OutputKind::nonblocking_pipe,
      .row = &row,
      .position = position};
  // The n-th probe comes before the block at n MiB, which is read; the
  // interrupt ends the digest before the text of the block after it.
  if (setting.target == Target::page_cache && fault.outcome == Outcome::interrupted) {
    c.shown = Shown{std::string(PROGRESS), BLOCKS_PER_MIB * position + 1};
  }
  return c;
}

/// Every call in `calls` whose operation `table` does not hold is a call
/// the tool makes that the table misses.
void expect_every_call_in(const std::vector<CallFaults>& table, const std::vector<TracedCall>& calls,
                          const std::string& where) {
  for (const TracedCall& call : calls) {
    const bool listed = std::any_of(table.begin(), table.end(),
                                    [&](const CallFaults& row) { return row.call == call.operation; });
    EXPECT_TRUE(listed) << "the tool calls " << call.system_call << " (" << call.operation << ") on " << where
                        << ", which the table of faults misses";
  }
}

/// Expects every call of `table` to have been faulted somewhere: a call
/// that the tool stopped making is not tested any more.
void expect_every_row_used(const std::vector<CallFaults>& table, const std::vector<Case>& cases) {
  for (const CallFaults& row : table) {
    const bool used = std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.row == &row; });
    EXPECT_TRUE(used) << row.call << " occurs in no unfaulted run";
  }
}

/// The cases of `settings` from their targets' tables: every fault of every
/// call at every position where the call occurs, or those sampled.
std::vector<Case> table_cases(const std::vector<Setting>& settings) {
  std::vector<Case> cases;
  std::set<const std::vector<CallFaults>*> tables;
  for (const Setting& setting : settings) {
    const std::vector<CallFaults>& table = table_of(setting.target);
    tables.insert(&table);
    expect_every_call_in(table, setting.calls, setting.name());
    for (const CallFaults& row : table) {
      const std::size_t positions = positions_of(row, setting.calls);
      for (std::size_t position = 1; position <= positions; ++position) {
        for (const Fault& fault : row.faults) {
          if (is_faulted(setting, row, position, positions)) {
            cases.push_back(table_case(setting, row, fault, position));
          }
        }
      }
    }
  }
  for (const std::vector<CallFaults>* table : tables) {
    expect_every_row_used(*table, cases);
  }
  return cases;
}

/// A case of a test of its own: `injections` in `setting`, the last of
/// them always made.
Case own_case(const Setting& setting, std::string fault, std::vector<Injection> injections, Outcome outcome,
              int error) {
  return {.setting = &setting,
          .fault = std::move(fault),
          .injections = std::move(injections),
          .outcome = outcome,
          .error = error};
}

class FaultSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = why_the_tool_cannot_be_traced(); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  [[nodiscard]] const Fixture& fixture(std::string_view name) const {
    return *std::find_if(fixtures_.begin(), fixtures_.end(),
                         [name](const Fixture& f) { return f.name == name; });
  }

  /// The settings of `target`: each fixture on the outputs its row lists.
  [[nodiscard]] std::vector<Setting> listed_settings(Target target) const {
    std::vector<Setting> settings;
    for (const Fixture& fixture : fixtures_) {
      for (const OutputKind output :
           target == Target::package ? fixture.package_outputs : fixture.stream_outputs) {
        settings.push_back({&fixture, output, target});
      }
    }
    return settings;
  }

  /// `settings`, each run once without a fault, with the calls on its
  /// target; each such run must be the plain run, but on the full disk,
  /// where nothing arrives and the notice of the lost output says so.
  [[nodiscard]] std::vector<Setting> traced(std::vector<Setting> settings) const {
    const auto verdicts = judge_in_parallel(settings.size(), [&](std::size_t i) {
      Setting& setting = settings[i];
      const std::string name = "unfaulted-" + std::to_string(i);
      setting.unfaulted.emplace(run_in(setting, nullptr, dir_, name), usage_line());
      setting.calls = calls_in_log(setting, log_path(dir_, name));
      return std::string();
    });
    for (const std::string& verdict : verdicts) {
      if (!verdict.empty()) {
        throw std::runtime_error("an unfaulted run " + verdict);
      }
    }
    for (const Setting& setting : settings) {
      const ToolRun& run = setting.unfaulted->run;
      if (setting.output == OutputKind::full_disk) {
        EXPECT_TRUE(run.status == 120 && run.out.empty() && run.err == lost_output_notice(ENOSPC))
            << setting.name();
      } else {
        EXPECT_EQ(fault_in(run, Outcome::unchanged, unfaulted_run(setting.fixture->path), 0), "")
            << setting.name();
      }
    }
    return settings;
  }

  const TempDir dir_;
  const std::vector<Fixture> fixtures_ = fixtures(dir_);
};

// Tests of their own, each of a fault that the tool once mishandled.

using Delivery = FaultSuite;

// A delivery that had sent part of its block, met EAGAIN and then a failing
// poll() left the block whole in the buffer, and the final flush sent that
// part a second time.
TEST_F(Delivery, PollFailingAfterPartOfABlockWentOutSendsNoByteTwice) {
  const std::vector<Setting> settings =
      traced({{&fixture("long report"), OutputKind::nonblocking_pipe, Target::standard_output}});
  ASSERT_GT(settings[0].unfaulted->run.out.size(), OUTPUT_BLOCK);
  // The pipe takes half of the first block; then the pipe is full, and the
  // wait for room fails.
  Case c = own_case(settings[0], "EAGAIN at write 2, ENOMEM at the poll after it",
                    {{call_name::WRITE, "error=EAGAIN", "2"}, {call_name::POLL, "error=ENOMEM", "1"}},
                    Outcome::check_fails, ENOMEM);
  c.shown = Shown{"Package Type", 1};
  expect_every_case_holds({c}, dir_);
}

using Interrupt = FaultSuite;

// A SIGINT that came while the check failed for another reason made the
// catch-all's write of the usage line throw: no usage line, and
// "tovik: interrupted" on standard error.
TEST_F(Interrupt, PendingWhenTheCheckFailsOtherwiseStillGetsTheUsageLine) {
  const std::vector<Setting> settings = traced({{&fixture("no package"), OutputKind::pipe, Target::package},
                                                {&fixture("intact"), OutputKind::pipe, Target::package}});
  expect_every_case_holds(
      {own_case(settings[0], "SIGINT at the header read of a file that is no package",
                {{call_name::READ, "signal=SIGINT", "1"}}, Outcome::interrupted, 0),
       own_case(settings[1], "SIGINT at the last read of the digest, then its close fails",
                {{call_name::READ, "signal=SIGINT", "7"}, {call_name::CLOSE, "error=EIO", "3"}},
                Outcome::interrupted, 0)},
      dir_);
}

using PackageClose = FaultSuite;

// Linux releases the descriptor even when close() is interrupted, but the
// check took EINTR from the package's close for a failure; close errors of
// other kinds still fail it.
TEST_F(PackageClose, InterruptedIsClosedWhileOtherErrorsFailTheCheck) {
  const std::vector<Setting> settings = traced({{&fixture("intact"), OutputKind::pipe, Target::package}});
  std::vector<Case> cases;
  // The header, the tail and the digest each close the package once.
  for (const std::string when : {"1", "2", "3"}) {
    cases.push_back(own_case(settings[0], "EINTR at close " + when, {{call_name::CLOSE, "error=EINTR", when}},
                             Outcome::unchanged, 0));
    cases.push_back(own_case(settings[0], "EIO at close " + when, {{call_name::CLOSE, "error=EIO", when}},
                             Outcome::check_fails, 0));
  }
  expect_every_case_holds(cases, dir_);
}

/// The descriptor that each close() in the strace log `trace` names, in
/// order, and whether strace made that one fail.
std::vector<std::pair<std::string, bool>> closes_in(const std::string& trace) {
  std::vector<std::pair<std::string, bool>> closes;
  for (const std::string& line : lines_of(trace)) {
    const std::optional<TracedCall> call = call_in_line(line);
    if (call && call->operation == call_name::CLOSE) {
      const std::size_t from = line.find('(') + 1;
      closes.emplace_back(line.substr(from, line.find(')', from) - from), line.ends_with("(INJECTED)"));
    }
  }
  return closes;
}

// A failed close() is not made again, interrupted or not: Linux has released
// the number whatever close() answers, and by then it may name another file.
// strace does not close the descriptor that it fails, so no later open gets
// its number, and a close of that number after the failed one is the tool's
// second.
TEST_F(PackageClose, FailedIsNotClosedAgain) {
  const std::vector<Setting> settings = traced({{&fixture("intact"), OutputKind::file, Target::package}});
  const std::size_t positions = count_of(settings[0].calls, call_name::CLOSE);
  ASSERT_EQ(positions, 3U) << "the header, the tail and the digest each close the package once";
  // EINTR leaves the check as it was; EIO fails it, with the usage line.
  for (const auto& [error, outcome, status] :
       {std::tuple{"EINTR", Outcome::unchanged, 0}, {"EIO", Outcome::check_fails, 2}}) {
    for (std::size_t position = 1; position <= positions; ++position) {
      const std::string when = std::to_string(position);
      const Case c = own_case(settings[0], std::string(error) + " at close " + when,
                              {{call_name::CLOSE, std::string("error=") + error, when}}, outcome, 0);
      const std::string name = std::string("close-") + error + "-" + when;
      const ToolRun run = run_in(settings[0], &c, dir_, name);
      EXPECT_EQ(run.status, status) << c.fault;
      const auto closes = closes_in(log_path(dir_, name));
      const auto injected =
          std::find_if(closes.begin(), closes.end(), [](const auto& close) { return close.second; });
      ASSERT_NE(injected, closes.end()) << c.fault << ": strace made no close fail";
      const auto same_number = [&](const auto& close) { return close.first == injected->first; };
      EXPECT_EQ(std::count_if(injected + 1, closes.end(), same_number), 0)
          << c.fault << ": descriptor " << injected->first << " closed again";
    }
  }
}

// The suite.

TEST_F(FaultSuite, EveryCallOnThePackageAtEveryPosition) {
  const std::vector<Setting> settings = traced(listed_settings(Target::package));
  expect_every_case_holds(table_cases(settings), dir_);
}

TEST_F(FaultSuite, EveryCallOnStandardOutputAtEveryPosition) {
  const std::vector<Setting> settings = traced(listed_settings(Target::standard_output));
  expect_every_case_holds(table_cases(settings), dir_);
}

// Standard output is the full disk, so that the notice of the lost output
// goes to standard error.
TEST_F(FaultSuite, EveryCallOnStandardErrorAtEveryPosition) {
  const std::vector<Setting> settings =
      traced({{&fixture("intact"), OutputKind::full_disk, Target::standard_error}});
  expect_every_case_holds(table_cases(settings), dir_);
}

TEST_F(FaultSuite, EveryCachestatAtEveryPosition) {
  const std::vector<Setting> settings =
      traced({{&fixture("read ahead"), OutputKind::pipe, Target::page_cache}});
  ASSERT_GT(settings[0].calls.size(), 1U) << "the digest no longer probes the page cache";
  expect_every_case_holds(table_cases(settings), dir_);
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

// The pages from the first probe's, at 2 MiB, on dropped from the page
// cache, while those before it stay cached and so start no read-ahead of
// the kernel's that could bring them back. A cold file may not do: on a
// device that reads ahead megabytes, the kernel's own read-ahead keeps well
// ahead of the probe. Another job that empties the page cache meanwhile does
// the same; such a run is made again. The tool runs with `settings` in its
// environment.
void expect_real_miss_takes_the_read_ahead_path(const std::string& package,
                                                const std::vector<std::string>& settings,
                                                const TempDir& dir) {
  constexpr std::int64_t FIRST_PROBE = std::int64_t{2} << 20;
  constexpr int ATTEMPTS = 5;
  const Unfaulted unfaulted = unfaulted_run(package);
  struct RealMiss {
    std::vector<Injection> injections;
    Outcome outcome;
  };
  const std::vector<RealMiss> cases = {{{}, Outcome::unchanged},
                                       {{{call_name::ADVISE, "error=EIO", "1"}}, Outcome::unchanged},
                                       {{{call_name::ADVISE, "error=EINVAL", "2+"}}, Outcome::unchanged},
                                       {{{call_name::ADVISE, "signal=SIGINT", "1"}}, Outcome::interrupted}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string trace = dir.path("real-miss-" + std::to_string(i) + ".trace");
    ToolRun run;
    for (int attempt = 0; attempt < ATTEMPTS && count_of(calls_in_trace(trace), call_name::ADVISE) == 0;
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
    EXPECT_GT(count_of(calls_in_trace(trace), call_name::ADVISE), 0U)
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
    const char* fixture;
    std::int64_t limit;  ///< below 1: that far below the size of the unfaulted output
  };
  const std::vector<Cut> cuts = {{"intact", 1},         {"intact", 100},       {"intact", -1},
                                 {"intact", 0},         {"no package", 20},    {"no package", -1},
                                 {"long report", 4096}, {"long report", 8191}, {"long report", 8192},
                                 {"long report", 8193}, {"long report", -1},   {"long report", 0}};
  const std::vector<Setting> settings =
      traced({{&fixture("intact"), OutputKind::file, Target::output_size},
              {&fixture("no package"), OutputKind::file, Target::output_size},
              {&fixture("long report"), OutputKind::file, Target::output_size}});
  std::vector<Case> cases;
  for (const Cut& cut : cuts) {
    const Setting& setting = *std::find_if(settings.begin(), settings.end(),
                                           [&](const Setting& s) { return s.fixture->name == cut.fixture; });
    const auto size = static_cast<std::int64_t>(setting.unfaulted->run.out.size());
    const std::int64_t limit = cut.limit > 0 ? cut.limit : size + cut.limit;
    const bool cut_short = limit < size;
    Case c{.setting = &setting,
           .fault = "cut at " + std::to_string(limit),
           .outcome = cut_short ? Outcome::output_lost : Outcome::unchanged,
           .error = cut_short ? EFBIG : 0,
           .size_limit = limit};
    if (cut_short) {
      c.delivered = static_cast<std::size_t>(limit);
    }
    cases.push_back(c);
  }
  expect_every_case_holds(cases, dir_);
}

TEST_F(FaultSuite, RealShortReadsAndWritesGiveTheUnfaultedReport) {
  std::vector<Setting> every;
  for (const Fixture& fixture : fixtures_) {
    for (const OutputKind output : every_output()) {
      every.push_back({&fixture, output, Target::every_transfer});
    }
  }
  const std::vector<Setting> settings = traced(every);
  std::vector<Case> cases;
  cases.reserve(settings.size());
  for (const Setting& setting : settings) {
    cases.push_back({.setting = &setting,
                     .fault = "every read and write cut short",
                     .outcome = Outcome::unchanged,
                     .error = 0});
  }
  expect_every_case_holds(cases, dir_);
  // The library did cut them: the digest asks for half a block, and gets it.
  const std::string package = fixture("intact").path;
  const std::string trace = dir_.path("short.trace");
  const std::vector<std::string> prefix =
      with_traced_environment(under_strace(package, {}, trace), {short_transfers_preload()});
  ASSERT_EQ(run_tool(Launch{.arguments = {package}, .prefix = prefix}).status, 0);
  const std::string log = read_file(trace);
  EXPECT_NE(log.find(", 32768) = 32768"), std::string::npos) << log;
  EXPECT_EQ(log.find(", 65536)"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovik::testing
