// End-to-end tests of the tovik binary when the world around it fails: output
// that stops being accepted, interruptions at awkward moments, a package that
// shrinks under it. Also that the package is only ever read.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

constexpr std::int64_t MIB = std::int64_t{1} << 20;
constexpr std::int64_t ONE_TIB = std::int64_t{1} << 40;  // a digest of many minutes

std::string sparse_ps4(const TempDir& dir, std::int64_t size) {
  return dir.sparse("large.pkg", builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"), size);
}

TEST(Output, FileSizeLimitIsAWriteFailureNotAKillingSignal) {
  const TempDir dir;
  const std::string package = sparse_ps4(dir, 64 * MIB);  // 1024 progress texts, far over 1000 bytes
  const ToolRun unlimited = run_tool({package});
  ASSERT_EQ(unlimited.status, 0);

  const std::string report = dir.path("report.txt");
  const int file = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  const ToolRun limited = run_tool(Launch{
      .arguments = {package}, .stdout_fd = file, .prefix = {"/usr/bin/prlimit", "--fsize=1000", "--"}});
  ::close(file);
  EXPECT_EQ(limited.signal, 0) << "killed by signal " << limited.signal;
  EXPECT_EQ(limited.status, 120);
  EXPECT_EQ(limited.err, lost_output_notice(EFBIG));
  // What fitted under the limit is the start of the report, unharmed.
  EXPECT_EQ(read_file(report), unlimited.out.substr(0, 1000));
}

TEST(Output, ReaderThatQuitsMidDigestStopsTheToolSoon) {
  const TempDir dir;
  const std::string package = sparse_ps4(dir, ONE_TIB);
  Pipe pipe;
  Child child(Launch{.arguments = {package}, .stdout_fd = pipe.writer(), .limit = std::chrono::seconds(60)});
  pipe.close_writer();
  std::string received;
  ASSERT_TRUE(pipe.read_until(received, "Calculating SHA1: "));
  pipe.close_reader();

  // Finishing the digest would take many minutes; the next delivery fails.
  const ToolRun run = child.finish();
  EXPECT_FALSE(run.timed_out) << "the tool kept digesting for a reader that had gone";
  EXPECT_EQ(run.status, 120);
  EXPECT_EQ(run.err, lost_output_notice(EPIPE));
}

TEST(Interrupt, IgnoredByTheParentStaysIgnored) {
  const TempDir dir;
  const std::int64_t size = 256 * MIB;
  const std::string package = sparse_ps4(dir, size);
  PseudoTerminal terminal;
  Child child(Launch{.arguments = {package},
                     .stdout_fd = terminal.slave(),
                     .prefix = {"/bin/sh", "-c", "trap '' INT; exec \"$@\"", "sh"}});
  terminal.close_slave();
  std::string shown;
  ASSERT_TRUE(terminal.read_until(shown, "Calculating SHA1: ", 1)) << shown;
  // The tool waits on the terminal for this test to read, so it is still
  // digesting when the interrupts arrive.
  ASSERT_FALSE(child.has_ended());
  for (int i = 0; i < 3; ++i) {
    child.signal(SIGINT);
  }
  terminal.read_to_end(shown);
  const ToolRun run = child.finish();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(occurrences(shown, "Calculating SHA1: "), static_cast<std::size_t>(size / 65536));
  EXPECT_TRUE(std::regex_search(shown, std::regex("\rCalculated SHA1 : [0-9A-F]{40}\n$")))
      << shown.substr(shown.size() - 100);
  EXPECT_EQ(occurrences(shown, "Usage:"), 0U);
}

TEST(Interrupt, SecondInterruptWhileTheUsageLineIsWrittenLosesNothing) {
  const TempDir dir;
  const std::string package = sparse_ps4(dir, ONE_TIB);
  // A usage line longer than a pipe holds: its delivery is still going on
  // when this test stops reading, whatever the timing.
  const std::string program(120000, 'p');
  Pipe pipe;
  Child child(Launch{.arguments = {package}, .program_name = program, .stdout_fd = pipe.writer()});
  pipe.close_writer();
  std::string received;
  ASSERT_TRUE(pipe.read_until(received, "Calculating SHA1: "));
  child.signal(SIGINT);
  ASSERT_TRUE(pipe.read_until(received, "Usage:   "));
  child.signal(SIGINT);

  std::string piece(65536, '\0');
  for (ssize_t count = 0; (count = ::read(pipe.reader(), piece.data(), piece.size())) > 0;) {
    received.append(piece.data(), static_cast<std::size_t>(count));
  }
  const ToolRun run = child.finish();
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.err, "");
  const std::string usage = usage_line(program);
  ASSERT_GT(received.size(), usage.size());
  EXPECT_EQ(received.substr(received.size() - usage.size()), usage);
  EXPECT_EQ(occurrences(received, "Usage:"), 1U);
  EXPECT_EQ(received.find("Usage:"), received.size() - usage.size());
}

/// A shell loop over three packages of 16 GiB, each a digest of many seconds,
/// on `terminal` as its controlling terminal: started by setsid, the shell
/// leads a session of its own and takes the terminal by opening it.
Child shell_loop(const std::string& shell, PseudoTerminal& terminal,
                 const std::vector<std::string>& packages) {
  const std::string terminal_path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(terminal.slave())).string();
  // The script's arguments, each as it is: the terminal, the packages, then
  // the words of the tool's launch (an emulator's first, where there is
  // one). The loop's list takes the packages, which its first round shifts
  // away, leaving the tool's words.
  std::string listed;
  for (std::size_t at = 1; at <= packages.size(); ++at) {
    listed += " \"${" + std::to_string(at) + "}\"";
  }
  const std::string script = "exec 0<>\"$1\"\nshift\nfor p in" + listed +
                             "; do\n"
                             "  [ -n \"$shifted\" ] || { shift " +
                             std::to_string(packages.size()) +
                             "; shifted=1; }\n"
                             "  \"$@\" \"$p\"; echo \"loop: status $? for $p\"\n"
                             "done\necho \"loop: done\"\n";
  std::vector<std::string> prefix{"/usr/bin/setsid", shell, "-c", script, "loop", terminal_path};
  prefix.insert(prefix.end(), packages.begin(), packages.end());
  return Child(Launch{.stdout_fd = terminal.slave(), .prefix = prefix, .limit = std::chrono::seconds(60)});
}

// A shell stops its loop on Ctrl-C only when the command it waited for was
// killed by SIGINT; one that exited, with whatever status, was taken to have
// dealt with the signal.
TEST(Interrupt, CtrlCStopsAShellLoopOverPackages) {
  const TempDir dir;
  std::vector<std::string> packages;
  for (const char* name : {"big1.pkg", "big2.pkg", "big3.pkg"}) {
    packages.push_back(dir.sparse(name, builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"),
                                  std::int64_t{16} << 30));
  }
  for (const std::string shell : {"/bin/bash", "/bin/dash"}) {
    if (!std::filesystem::exists(shell)) {
      ADD_FAILURE() << shell << " is not installed";
      continue;
    }
    PseudoTerminal terminal;
    Child loop = shell_loop(shell, terminal, packages);
    terminal.close_slave();
    std::string shown;
    ASSERT_TRUE(terminal.read_until(shown, "Calculating SHA1: ", 1, std::chrono::seconds(30)))
        << shell << shown;
    // Ctrl-C as the terminal sends it: SIGINT to its foreground process
    // group, the shell and the tool it runs.
    const pid_t foreground = ::tcgetpgrp(terminal.master());
    ASSERT_EQ(foreground, loop.pid()) << shell;
    ASSERT_EQ(::kill(-foreground, SIGINT), 0);
    const bool went_on = terminal.read_until(shown, "Package Type", 2, std::chrono::seconds(10));
    if (went_on) {
      ::kill(-foreground, SIGKILL);
    }
    terminal.read_to_end(shown);
    const ToolRun run = loop.finish();
    EXPECT_FALSE(went_on) << shell << " went on to the next package";
    EXPECT_EQ(occurrences(shown, "loop: "), 0U) << shell << shown.substr(shown.size() - 200);
    EXPECT_EQ(run.signal, SIGINT) << shell;
    EXPECT_EQ(run.err, "") << shell;
    EXPECT_EQ(shown.substr(shown.size() - usage_line().size()), usage_line()) << shell;
  }
}

/// Whether the pipe that `fd` writes to has room.
bool is_writable(int fd) {
  pollfd request{.fd = fd, .events = POLLOUT, .revents = 0};
  const int ready = ::poll(&request, 1, 0);
  if (ready < 0) {
    throw std::system_error(errno, std::generic_category(), "poll");
  }
  return ready > 0;
}

/// The report of a PS4 package of `blocks` blocks up to its last progress
/// text: what a stalled reader finds a start of, byte for byte.
std::string report_up_to_the_verdict(std::int64_t blocks) {
  std::string report =
      "   Package Type : PS4 (80)\n"
      "     Content ID : UP0001-CUSA99999_00-SAMPLEPS4PACKAGE\n";
  std::array<char, 32> text{};
  for (std::int64_t block = 0; block < blocks; ++block) {
    const int length = std::snprintf(text.data(), text.size(), "Calculating SHA1: %.0f%%\r",
                                     100.0 * static_cast<double>(block) / static_cast<double>(blocks));
    report.append(text.data(), static_cast<std::size_t>(length));
  }
  return report;
}

TEST(Interrupt, EndsAtOnceWhileAStalledReaderHoldsThePipeFull) {
  // Percentages that move every 64 blocks, so that a part of the report
  // delivered twice, or lost, cannot pass for the report.
  constexpr std::int64_t BLOCKS = 6400;
  const TempDir dir;
  const std::string package = dir.sparse(
      "package.pkg", builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"), BLOCKS * 65536);
  const std::string report = report_up_to_the_verdict(BLOCKS);
  for (const bool nonblocking : {false, true}) {
    Pipe pipe;
    if (nonblocking) {
      ASSERT_EQ(::fcntl(pipe.writer(), F_SETFL, ::fcntl(pipe.writer(), F_GETFL) | O_NONBLOCK), 0);
    }
    Child child(
        Launch{.arguments = {package}, .stdout_fd = pipe.writer(), .limit = std::chrono::seconds(60)});
    // Full: the pipe takes nothing more, as poll() on its write end says, so
    // the tool waits in write() or poll(), or does at its next delivery. A
    // pause in what arrives says nothing on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (is_writable(pipe.writer()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(is_writable(pipe.writer())) << "the pipe did not fill";
    pipe.close_writer();
    ASSERT_FALSE(child.has_ended()) << "the report fitted into the pipe";
    child.signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    while (!child.has_ended() && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto took = std::chrono::steady_clock::now() - signalled;
    std::string received;
    pipe.read_until(received, "\x01never\x01");
    const ToolRun run = child.finish();
    EXPECT_LT(took, std::chrono::seconds(1)) << (nonblocking ? "non-blocking" : "blocking");
    EXPECT_EQ(run.signal, SIGINT) << "status " << run.status;
    EXPECT_EQ(run.err, "");
    // What the reader finds is the start of the report, each byte once; the
    // usage line found no room.
    EXPECT_GT(received.size(), 60000U);
    EXPECT_TRUE(report.compare(0, received.size(), received) == 0)
        << (nonblocking ? "non-blocking: " : "blocking: ") << received.substr(received.size() - 200);
  }
}

TEST(Interrupt, DuringTheUsageLinesOwnDeliveryStillEndsTheRunAsKilledBySigint) {
  const std::string strace = TOVIK_STRACE;
  if (!std::filesystem::exists(strace)) {
    GTEST_SKIP() << "strace is not installed";
  }
  const TempDir dir;
  const std::string other = dir.write("other.bin", builder::filler(5000, 5));
  Pipe pipe;
  const std::string pipe_name =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(pipe.writer())).string();
  // A file that is no package: the usage line is all the output, one write,
  // and SIGINT comes as that write returns.
  Child child(Launch{.arguments = {other},
                     .stdout_fd = pipe.writer(),
                     .stdout_reader = pipe.reader(),
                     .prefix = strace_prefix(strace, "/dev/null",
                                             {"-P", pipe_name, "-e", "inject=write:signal=SIGINT:when=1"})});
  pipe.close_writer();
  const ToolRun run = child.finish();
  EXPECT_EQ(run.out, usage_line());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.signal, SIGINT) << "status " << run.status;
}

TEST(Package, ThatShrinksDuringTheDigestGivesTheDigestOfWhatWasThere) {
  const TempDir dir;
  const std::int64_t size = 256 * MIB;
  const std::string package = sparse_ps4(dir, size);
  PseudoTerminal terminal;
  Child child(Launch{.arguments = {package}, .stdout_fd = terminal.slave()});
  terminal.close_slave();
  std::string shown;
  ASSERT_TRUE(terminal.read_until(shown, "Calculating SHA1: ", 1)) << shown;
  child.signal(SIGSTOP);
  ASSERT_TRUE(child.wait_until_stopped());
  // Each block is read after its progress text: what has arrived bounds what
  // was read, and the cut comes after all of it.
  std::string before_cut;
  terminal.read_until(before_cut, "\n", 1, std::chrono::milliseconds(200));
  shown += before_cut;
  const auto blocks_read = static_cast<std::int64_t>(occurrences(shown, "Calculating SHA1: "));
  const std::int64_t kept = (blocks_read + 1) * 65536 + 1234;
  ASSERT_LT(kept, size);
  ASSERT_EQ(::truncate(package.c_str(), kept), 0);
  child.signal(SIGCONT);
  terminal.read_to_end(shown);
  const ToolRun run = child.finish();

  Bytes there = builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE");
  there.resize(static_cast<std::size_t>(kept), 0);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  // The passes run as planned from the size at the start, one text each.
  EXPECT_EQ(occurrences(shown, "Calculating SHA1: "), static_cast<std::size_t>(size / 65536));
  EXPECT_NE(shown.find("\rCalculated SHA1 : " + builder::sha1_hex(there) + "\n"), std::string::npos)
      << shown.substr(shown.size() - 100);
}

struct FileState {
  std::string bytes;
  timespec modified{};
  timespec changed{};
};

FileState state_of(const std::string& path) {
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "stat");
  }
  return {read_file(path), status.st_mtim, status.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(Package, IsUnchangedByEveryKindOfCheck) {
  const TempDir dir;
  const Bytes header = builder::pkg_header({.content_id = std::string(SAMPLE_CONTENT_ID)});
  const Bytes intact = builder::with_digest_tail(builder::concatenate(header, builder::filler(70000, 3)));
  Bytes corrupt = intact;
  corrupt.at(500) ^= 0xFFU;
  const std::vector<std::pair<std::string, Bytes>> packages = {
      {"intact", intact},
      {"corrupt", corrupt},
      {"no digest", builder::with_tail(builder::concatenate(header, builder::filler(700, 4)), Bytes(32, 0))},
      {"nothing before the tail", Bytes(intact.begin(), intact.begin() + 32)},
      {"not a package", builder::filler(5000, 5)},
  };
  for (const auto& [name, bytes] : packages) {
    const std::string path = dir.write("package.pkg", bytes);
    // An old time stamp, so that any write at all would move it.
    const std::array<timespec, 2> long_ago{timespec{.tv_sec = 1000000000, .tv_nsec = 0},
                                           timespec{.tv_sec = 1000000000, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago.data(), 0), 0);
    const FileState before = state_of(path);
    const ToolRun run = run_tool({path});
    const FileState after = state_of(path);
    EXPECT_EQ(run.signal, 0) << name;
    EXPECT_TRUE(after.bytes == before.bytes) << name;
    EXPECT_TRUE(same_time(after.modified, before.modified)) << name;
    EXPECT_TRUE(same_time(after.changed, before.changed)) << name;
  }
}

TEST(Package, IsNeverOpenedForWriting) {
  const std::string strace = TOVIK_STRACE;
  if (!std::filesystem::exists(strace)) {
    GTEST_SKIP() << "strace is not installed";
  }
  const TempDir dir;
  const Bytes header = builder::pkg_header({.content_id = std::string(SAMPLE_CONTENT_ID)});
  const std::string package = dir.write(
      "package.pkg", builder::with_digest_tail(builder::concatenate(header, builder::filler(9000, 3))));
  const std::string trace = dir.path("opens.trace");
  const ToolRun run =
      run_tool(Launch{.arguments = {package},
                      .prefix = strace_prefix(strace, trace, {"-e", "trace=?open,?openat,?openat2,?creat"})});
  ASSERT_EQ(run.status, 0) << run.err;

  std::ifstream lines(trace);
  std::size_t package_opens = 0;
  const std::regex for_writing("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|creat\\(");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(std::regex_search(line, for_writing)) << line;
    if (line.find('"' + package + '"') != std::string::npos) {
      ++package_opens;
      EXPECT_NE(line.find("O_RDONLY"), std::string::npos) << line;
    }
  }
  // The header, the tail and the digest each open it once.
  EXPECT_EQ(package_opens, 3U);
}

}  // namespace
}  // namespace tovik::testing
