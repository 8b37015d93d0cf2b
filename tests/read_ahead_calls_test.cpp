// End-to-end tests of the digest's read-ahead, seen in the calls that the
// tool makes on the package (strace) and in the answers that the preloaded
// library of cachestat answers makes up for it: where it looks, where it
// asks for the window, and when it stops. Each run must also give the report
// of a run without the read-ahead's calls.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "fault_injection.hpp"
#include "fault_outcomes.hpp"
#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

constexpr std::int64_t MIB = std::int64_t{1} << 20;
// How far ahead of the digest the window reaches, as docs/performance.md says.
constexpr std::int64_t WINDOW = 16 * MIB;
// The digest covers 24 MiB and a part: looks at 1 to 23 MiB, and a window
// that meets the digest's end.
constexpr std::size_t BODY_SIZE = (std::size_t{24} << 20) + 5000;

/// A stretch of the package that the tool advised the kernel to read.
struct Advice {
  std::int64_t offset;
  std::int64_t length;
  std::int64_t digested;  ///< how far the digest had read when it came

  friend bool operator==(const Advice&, const Advice&) = default;
};

/// What the tool did on the package in one run.
struct TracedRun {
  ToolRun tool;
  std::vector<std::string> cachestat;  ///< the library's log: "POSITION ANSWER" for each call
  std::size_t lookups = 0;             ///< preadv2 calls, the look without cachestat
  std::vector<Advice> advice;
};

/// The calls of the digest, which opens the package last, from the trace.
void read_trace(const std::string& trace, TracedRun& run) {
  const std::regex read(R"(\(\d+, .*\) = (\d+)$)");
  const std::regex advice(R"(\(\d+, (\d+), (\d+), POSIX_FADV_WILLNEED\))");
  std::vector<std::pair<std::string, std::string>> calls;  // each call's operation and line
  std::ifstream log(trace);
  for (std::string line; std::getline(log, line);) {
    if (const std::optional<TracedCall> call = call_in_line(line)) {
      calls.emplace_back(call->operation, line);
    }
  }
  std::size_t digest_start = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].first == "open") {
      digest_start = i;
    }
  }
  std::int64_t digested = 0;
  for (std::size_t i = digest_start; i < calls.size(); ++i) {
    const auto& [operation, line] = calls[i];
    std::smatch match;
    if (operation == "read" && std::regex_search(line, match, read)) {
      digested += std::stoll(match[1]);
    } else if (operation == "fadvise" && std::regex_search(line, match, advice)) {
      run.advice.push_back({std::stoll(match[1]), std::stoll(match[2]), digested});
    } else if (operation == "preadv2") {
      ++run.lookups;
    }
  }
}

class ReadAheadCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = why_the_tool_cannot_be_traced(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    package_ =
        dir_.write("package.pkg", builder::with_digest_tail(builder::concatenate(
                                      builder::pkg_header({.content_id = "UP0001-TOVK00001_00-READAHEAD"}),
                                      builder::filler(BODY_SIZE, 17))));
    span_ = static_cast<std::int64_t>(read_file(package_).size()) - 32;
    unfaulted_.emplace(run_tool({package_}), usage_line());
  }

  /// The tool on the package with `cachestat_fault` for the library of
  /// answers (TOVIK_CACHESTAT_FAULT's value, "" for none), `settings` in its
  /// environment besides, and `injections` for strace. The package is read
  /// first: every page is in the page cache, so that a look without
  /// cachestat finds it there unless strace says otherwise.
  TracedRun traced_run(const std::string& cachestat_fault, const std::vector<std::string>& settings,
                       const std::vector<Injection>& injections) {
    const std::string name = "run-" + std::to_string(runs_++);
    const std::string log = dir_.path(name + ".log");
    const std::string trace = dir_.path(name + ".trace");
    std::vector<std::string> environment = cachestat_answers(cachestat_fault, log);
    environment.insert(environment.end(), settings.begin(), settings.end());
    read_file(package_);
    TracedRun run{.tool = run_tool(Launch{.arguments = {package_},
                                          .prefix = with_traced_environment(
                                              under_strace(package_, injections, trace), environment)})};
    std::ifstream calls(log);
    for (std::string line; std::getline(calls, line);) {
      run.cachestat.push_back(line);
    }
    read_trace(trace, run);
    return run;
  }

  /// What is wrong with the report of `run`, which nothing may change.
  [[nodiscard]] std::string report_of(const TracedRun& run) const {
    return fault_in(run.tool, Outcome::unchanged, *unfaulted_, 0);
  }

  /// What is wrong with `advice` for a window opened at `first`: one advice
  /// for each chunk from there to the digest's end, in order; those within
  /// the window's reach when it opens at once, each later one once the
  /// digest comes within the window's reach of it and before it is a chunk
  /// nearer.
  [[nodiscard]] std::string wrong_window(const std::vector<Advice>& advice, std::int64_t first) const {
    std::int64_t next = first;
    for (const Advice& a : advice) {
      const std::int64_t end = std::min(next + MIB, span_);
      const std::string what = "advice for " + std::to_string(a.offset) + "+" + std::to_string(a.length);
      if (a.offset != next || a.offset + a.length != end) {
        return what + ", not " + std::to_string(next) + "+" + std::to_string(end - next);
      }
      const bool at_opening = a.digested == first;
      if (a.digested < first || a.offset >= a.digested + WINDOW ||
          (!at_opening && a.offset < a.digested + WINDOW - MIB)) {
        return what + " after " + std::to_string(a.digested) + " bytes digested";
      }
      next = end;
    }
    return next == span_ ? "" : "no advice from " + std::to_string(next) + " on";
  }

  const TempDir dir_;
  std::string package_;
  std::int64_t span_ = 0;  ///< the bytes digested: all but the 32-byte tail
  std::optional<Unfaulted> unfaulted_;
  int runs_ = 0;
};

std::vector<std::string> lines_of(const std::vector<std::string>& answers) {
  std::vector<std::string> lines;
  lines.reserve(answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    lines.push_back(std::to_string(i + 1) + " " + answers[i]);
  }
  return lines;
}

// The window opens at the chunk that the digest is about to read when the
// look one chunk ahead first finds the page missing, not at the start of the
// file, and moves with the digest to the end of what it digests.
TEST_F(ReadAheadCalls, WindowOpensAtTheDigestsChunkAndFollowsItToTheEnd) {
  for (const std::int64_t first_miss : {1, 3, 7}) {
    const TracedRun run = traced_run("missing:" + std::to_string(first_miss), {}, {});
    EXPECT_EQ(report_of(run), "") << first_miss;
    std::vector<std::string> answers(static_cast<std::size_t>(first_miss) - 1, "cached");
    answers.emplace_back("missing");
    // Once it reads ahead itself, it no longer looks.
    EXPECT_EQ(run.cachestat, lines_of(answers)) << first_miss;
    EXPECT_EQ(run.lookups, 0U);
    EXPECT_EQ(wrong_window(run.advice, first_miss * MIB), "") << "first miss at look " << first_miss;
  }
}

TEST_F(ReadAheadCalls, NoAdviceWhileEveryPageIsCached) {
  const TracedRun run = traced_run("", {}, {});
  EXPECT_EQ(report_of(run), "");
  // One look at each mebibyte from the first on, while it lies inside the digest.
  EXPECT_EQ(run.cachestat.size(), static_cast<std::size_t>((span_ - 1) / MIB - 1));
  EXPECT_EQ(run.advice, std::vector<Advice>{});
}

// posix_fadvise() returns its error instead of setting errno; advice
// refused, once, is advice not asked again.
TEST_F(ReadAheadCalls, RefusedAdviceEndsTheReadAhead) {
  const struct {
    Injection refusal;
    std::size_t advice;
  } cases[] = {
      {{"fadvise", "error=EINVAL", "1"}, 1},
      {{"fadvise", "error=ESPIPE", "2"}, 2},
      {{"fadvise", "error=EIO", "17"}, 17},
      {{"fadvise", "error=EINVAL", "18+"}, 18},
  };
  for (const auto& c : cases) {
    const TracedRun run = traced_run("missing:2", {}, {c.refusal});
    const std::string name = c.refusal.action + " at " + c.refusal.when;
    EXPECT_EQ(report_of(run), "") << name;
    EXPECT_EQ(run.advice.size(), c.advice) << name;
    EXPECT_EQ(run.cachestat.size(), 2U) << name;
  }
}

/// A run without cachestat and what it must look like.
struct LookCase {
  const char* name;
  std::string cachestat_fault;              ///< the library's answer
  std::string read_ahead_kb;                ///< the device's read-ahead as sysfs shows it
  std::vector<Injection> lookups;           ///< for preadv2, whose unfaulted answer is "cached"
  std::size_t cachestat_calls;              ///< cachestat is not asked again once it failed
  std::size_t lookups_made;                 ///< a look that fails is the last
  std::optional<std::int64_t> window_from;  ///< where the advice starts; none for no advice
};

// Where cachestat fails, the look goes on without it, and only where the
// kernel's own read-ahead does not reach the page it looks at. A look that
// cannot be answered, in either way, is no missing page: the kernel's
// read-ahead alone reads the rest.
TEST_F(ReadAheadCalls, WithoutCachestatTheLookGoesOnAndStopsWhereItCannotBeAnswered) {
  const std::string enosys = "error=" + std::to_string(ENOSYS) + ":";
  const std::string eperm = "error=" + std::to_string(EPERM) + ":";
  const std::vector<LookCase> cases = {
      {"refused, every page there", enosys + "1+", "128", {}, 1, 23, std::nullopt},
      {"refused, the second page missing",
       enosys + "1+",
       "128",
       {{"preadv2", "error=EAGAIN", "2"}},
       1,
       2,
       2 * MIB},
      {"refused at the third look, then missing",
       eperm + "3",
       "128",
       {{"preadv2", "error=EAGAIN", "1"}},
       3,
       1,
       3 * MIB},
      {"refused once, not asked again", enosys + "4", "128", {}, 4, 20, std::nullopt},
      {"a read-ahead that ends at the page looked at",
       enosys + "1+",
       "1024",
       {{"preadv2", "error=EAGAIN", "1+"}},
       1,
       1,
       MIB},
      {"a read-ahead that reaches past it: no look",
       enosys + "1+",
       "1028",
       {{"preadv2", "error=EAGAIN", "1+"}},
       1,
       0,
       std::nullopt},
      {"a read-ahead of 8 MiB: no look",
       eperm + "1+",
       "8192",
       {{"preadv2", "error=EAGAIN", "1+"}},
       1,
       0,
       std::nullopt},
      {"the device's read-ahead not shown",
       enosys + "1+",
       "error=" + std::to_string(ENOENT),
       {},
       1,
       0,
       std::nullopt},
      {"the device's read-ahead not a number", enosys + "1+", "none", {}, 1, 0, std::nullopt},
      {"the look fails at once",
       eperm + "1+",
       "128",
       {{"preadv2", "error=EOPNOTSUPP", "1"}},
       1,
       1,
       std::nullopt},
      {"the look fails at the fifth",
       enosys + "1+",
       "128",
       {{"preadv2", "error=EINVAL", "5"}},
       1,
       5,
       std::nullopt},
      {"the look fails after cachestat did",
       enosys + "2",
       "128",
       {{"preadv2", "error=EIO", "3"}},
       2,
       3,
       std::nullopt},
  };
  for (const LookCase& c : cases) {
    const TracedRun run =
        traced_run(c.cachestat_fault, {"TOVIK_READ_AHEAD_KB=" + c.read_ahead_kb}, c.lookups);
    EXPECT_EQ(report_of(run), "") << c.name;
    EXPECT_EQ(run.cachestat.size(), c.cachestat_calls) << c.name;
    EXPECT_EQ(run.lookups, c.lookups_made) << c.name;
    if (c.window_from) {
      EXPECT_EQ(wrong_window(run.advice, *c.window_from), "") << c.name;
    } else {
      EXPECT_EQ(run.advice, std::vector<Advice>{}) << c.name;
    }
  }
}

/// What is wrong with the calls of the tool on `package`, which is in the
/// page cache, when cachestat is refused: it must read the device's
/// read-ahead from `sysfs_file`, and look one mebibyte ahead of the digest,
/// at every mebibyte from the first on, only where that read-ahead does not
/// reach. Empty when nothing is.
std::string wrong_sysfs_look(const std::string& package, const std::string& sysfs_file,
                             const std::string& trace) {
  std::int64_t kib = 0;
  std::ifstream(sysfs_file) >> kib;
  const std::string bytes = read_file(package);
  const Unfaulted unfaulted(run_tool({package}), usage_line());
  const ToolRun run = run_tool(Launch{
      .arguments = {package},
      .prefix = with_traced_environment(strace_prefix(TOVIK_STRACE, trace, {}),
                                        cachestat_answers("error=" + std::to_string(ENOSYS) + ":1+"))});
  if (std::string wrong = fault_in(run, Outcome::unchanged, unfaulted, 0); !wrong.empty()) {
    return wrong;
  }
  std::ifstream log(trace);
  bool opened = false;
  std::size_t lookups = 0;
  for (std::string line; std::getline(log, line);) {
    // openat(AT_FDCWD, "FILE", O_RDONLY|O_CLOEXEC) = 3, or whichever call the C library opens by
    const std::optional<TracedCall> call = call_in_line(line);
    const bool opens_it =
        call && call->operation == "open" && line.find('"' + sysfs_file + '"') != std::string::npos;
    opened = opened || (opens_it && line.find(") = -1 ") == std::string::npos);
    lookups += call && call->operation == "preadv2" ? 1 : 0;
  }
  if (!opened) {
    return "the tool did not open " + sysfs_file + ", which holds " + std::to_string(kib);
  }
  const auto span = static_cast<std::int64_t>(bytes.size()) - 32;
  const std::size_t looks = kib * 1024 > MIB ? 0U : static_cast<std::size_t>((span - 1) / MIB - 1);
  if (lookups != looks) {
    return std::to_string(lookups) + " looks, not " + std::to_string(looks) + ", with a read-ahead of " +
           std::to_string(kib) + " KiB";
  }
  return "";
}

// Every other test here has the library answer the device's read-ahead; this
// one reads what the machine's sysfs says, as the tool does on a kernel
// without cachestat. The package is in the page cache, so every look finds
// its page there.
TEST_F(ReadAheadCalls, WithoutCachestatTheDevicesOwnReadAheadIsReadFromSysfs) {
  const std::optional<std::string> sysfs_file = read_ahead_file_of(package_);
  if (!sysfs_file) {
    GTEST_SKIP() << "sysfs shows no read-ahead for the device that holds " << package_;
  }
  EXPECT_EQ(wrong_sysfs_look(package_, *sysfs_file, dir_.path("sysfs.trace")), "");
}

/// Runs `command`; its standard output, or nothing when it cannot be run
/// or fails.
std::optional<std::string> output_of(const std::vector<std::string>& command) {
  std::vector<char*> words;
  words.reserve(command.size() + 1);
  for (const std::string& word : command) {
    words.push_back(const_cast<char*>(word.c_str()));
  }
  words.push_back(nullptr);
  Pipe pipe;
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child == 0) {
    // Only calls that are safe between fork and exec.
    ::dup2(pipe.writer(), STDOUT_FILENO);
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp(words[0], words.data());
    ::_exit(127);
  }
  pipe.close_writer();
  std::string out;
  std::array<char, 256> buffer{};
  for (ssize_t count = 0; (count = ::read(pipe.reader(), buffer.data(), buffer.size())) != 0;) {
    if (count > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "read");
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

/// An ext4 file system on the one partition of a loop device, mounted in a
/// folder, undone when it goes away: the kind of device most packages are
/// on, whose read-ahead sysfs shows only for the disk that holds it. Made
/// only as root, where the machine has loop devices and mounts ext4;
/// `why_not` says which it lacks when it could not be made. The programs
/// are the build's, which a missing one fails (test_tools_are_installed);
/// one that fails on the device that it was given throws.
class MountedPartition {
 public:
  explicit MountedPartition(const TempDir& dir) : image_(dir.path("disk.img")), folder_(dir.path("mounted")) {
    if (::geteuid() != 0) {
      why_not = "only root can make a loop device";
      return;
    }
    write_image();
    const std::optional<std::string> device =
        output_of({TOVIK_LOSETUP, "--find", "--show", "--partscan", image_});
    if (!device) {
      why_not = "losetup could not make a loop device";
      return;
    }
    loop_ = device->substr(0, device->find('\n'));
    // Some kernels read the partition table themselves; partx adds the
    // partition where they did not.
    (void)output_of({TOVIK_PARTX, "--update", loop_});
    const std::string partition = loop_ + "p1";
    std::filesystem::create_directory(folder_);
    if (!output_of({TOVIK_MKFS_EXT4, "-q", partition})) {
      (void)output_of({TOVIK_LOSETUP, "--detach", loop_});  // no destructor runs after a throw here
      throw std::runtime_error("mkfs.ext4 could not make a file system on " + partition);
    }
    if (!output_of({TOVIK_MOUNT, "-t", "ext4", partition, folder_})) {
      why_not = "could not mount " + partition;
    } else {
      mounted_ = true;
    }
  }
  MountedPartition(const MountedPartition&) = delete;
  MountedPartition& operator=(const MountedPartition&) = delete;
  ~MountedPartition() {
    // Undone as far as it goes: a test that cannot fork by now has failed
    // already, and a destructor must not throw.
    try {
      if (mounted_) {
        (void)output_of({TOVIK_UMOUNT, folder_});
      }
      if (!loop_.empty()) {
        (void)output_of({TOVIK_LOSETUP, "--detach", loop_});
      }
    } catch (const std::system_error&) {
      ADD_FAILURE() << "could not undo the mount of " << folder_;
    }
  }

  [[nodiscard]] const std::string& folder() const { return folder_; }

  std::string why_not;

 private:
  static constexpr std::int64_t SECTOR = 512;
  static constexpr std::int64_t FIRST_SECTOR = 2048;
  static constexpr std::int64_t SIZE = 64 * MIB;

  /// A sparse disk image with an MS-DOS partition table of one Linux
  /// partition, from its first mebibyte to its end.
  void write_image() const {
    std::array<std::uint8_t, SECTOR> table{};
    constexpr std::size_t ENTRY = 446;
    table[ENTRY + 4] = 0x83;  // a Linux file system
    const auto first = static_cast<std::uint32_t>(FIRST_SECTOR);
    const auto count = static_cast<std::uint32_t>(SIZE / SECTOR - FIRST_SECTOR);
    std::memcpy(&table[ENTRY + 8], &first, sizeof first);  // little-endian on every target here
    std::memcpy(&table[ENTRY + 12], &count, sizeof count);
    table[510] = 0x55;
    table[511] = 0xAA;
    std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(table.data()), table.size());
    std::filesystem::resize_file(image_, SIZE);
  }

  std::string image_;
  std::string folder_;
  std::string loop_;
  bool mounted_ = false;
};

// A package on a partition: the partition has no read-ahead of its own in
// sysfs, so the tool reads its disk's, through the partition's link.
TEST_F(ReadAheadCalls, WithoutCachestatAPartitionsReadAheadIsItsDisks) {
  const MountedPartition partition(dir_);
  if (!partition.why_not.empty()) {
    GTEST_SKIP() << partition.why_not;
  }
  const std::string package = partition.folder() + "/package.pkg";
  std::filesystem::copy_file(package_, package);
  const std::optional<std::string> sysfs_file = read_ahead_file_of(package);
  ASSERT_TRUE(sysfs_file && sysfs_file->ends_with("/../queue/read_ahead_kb"))
      << "sysfs shows " << sysfs_file.value_or("nothing") << " for a partition";
  EXPECT_EQ(wrong_sysfs_look(package, *sysfs_file, dir_.path("partition.trace")), "");
}

}  // namespace
}  // namespace tovik::testing
