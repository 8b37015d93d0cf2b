#pragma once

// Faults for the tool's system calls, and the outputs it meets them on. strace
// makes a call fail, or delivers SIGINT, at a chosen position; a preloaded
// library (short_transfers.cpp) cuts every read and write short for real, and
// another (cachestat_answers.cpp) answers cachestat(2), which strace cannot
// fault.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {

/// Whether strace is installed where the build looked for it.
bool have_strace();

/// Why the tool's own calls cannot be traced and faulted here, for a test
/// to skip with: strace is not installed, or the tool runs under an
/// emulator, whose calls strace would see instead. Empty when they can.
std::string why_the_tool_cannot_be_traced();

/// One call of the tool's, as a trace shows it: the operation that the
/// tables name it by, and the system call that made it. A C library makes
/// one operation by one system call or another, by its version and its
/// architecture: fstat() is newfstatat in glibc 2.36 and fstat from 2.39 on,
/// statx on i386; lseek() is _llseek there.
struct TracedCall {
  std::string operation;    ///< "open", "stat", "lseek", "read", "close", "fadvise", "write", ...
  std::string system_call;  ///< as strace names it: "newfstatat", "fstat", "statx", ...

  friend bool operator==(const TracedCall&, const TracedCall&) = default;
};

/// One fault for strace to inject: `operation` at its position `when`.
struct Injection {
  std::string operation;  ///< as TracedCall names it, such as "read" or "stat"
  std::string action;     ///< "error=EIO", "signal=SIGINT"
  std::string when;       ///< "3": the third such call only; "3+": the third and every later one
};

/// The words that start the tool under strace, with `injections` counted
/// and made only on calls that touch `target`: a file's path, or what
/// /proc/self/fd shows for a descriptor (descriptor_name()). With `trace`,
/// every call on `target` is logged there. strace counts each system call
/// apart, so an operation that the run makes by more than one system call
/// is positioned by `unfaulted`, the calls of the same run without a fault;
/// any other is counted under every system call that can make it.
std::vector<std::string> under_strace(const std::string& target, const std::vector<Injection>& injections,
                                      const std::string& trace = "",
                                      const std::vector<TracedCall>& unfaulted = {});

/// What /proc/self/fd shows for `fd`: a path, or a name such as "pipe:[1234]".
std::string descriptor_name(int fd);

/// The call that a line of an strace log records, if it records one.
std::optional<TracedCall> call_in_line(const std::string& line);

/// The calls in an strace log, in order.
std::vector<TracedCall> calls_in_trace(const std::string& trace);

/// Whether the strace log `trace` shows `injection` made.
bool was_injected(const std::string& trace, const Injection& injection);

/// Whether the strace log `trace` shows a wait for room that ran out of
/// time: a poll() that found none and returned 0. The tool's waits have a
/// limit only once a SIGINT has left them the rest of its grace.
bool shows_wait_timed_out(const std::string& trace);

/// How many times `operation` occurs in `calls`.
std::size_t count_of(const std::vector<TracedCall>& calls, std::string_view operation);

/// The words that start the tool with every read() and write() moving only
/// part of what it asks for.
std::vector<std::string> with_short_transfers();

/// The environment setting that does it, for strace's -E.
std::string short_transfers_preload();

/// The environment settings that preload the library of cachestat answers
/// with `fault` ("missing:1", "error=38:2+"; "" for none: every page cached)
/// and, unless "", its log of calls at `log`.
std::vector<std::string> cachestat_answers(const std::string& fault, const std::string& log = "");

/// The words that start the tool with `settings` in its environment.
std::vector<std::string> with_environment(const std::vector<std::string>& settings);

/// `words` that start strace, with `settings` in the environment of the tool.
std::vector<std::string> with_traced_environment(std::vector<std::string> words,
                                                 const std::vector<std::string>& settings);

/// Where the tool's standard output goes.
enum class OutputKind {
  file,
  pipe,
  nonblocking_pipe,
  terminal,
  full_disk,  ///< /dev/full: every write fails with ENOSPC, nothing arrives
};

/// The name of an output kind, for messages.
const char* name_of(OutputKind kind);

/// Standard output of one run, and what reached it. A pipe is read while
/// the tool runs; the non-blocking pipe holds one page, so that a delivery
/// of a block goes out in parts and meets EAGAIN.
class StandardOutput {
 public:
  StandardOutput(OutputKind kind, const TempDir& dir, std::string_view name);
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  ~StandardOutput();

  /// What strace's -P takes for the tool's standard output.
  [[nodiscard]] const std::string& target() const { return target_; }

  /// Starts the tool with `launch`, lets it run to its end, and returns the
  /// run with `out` holding what reached this output.
  ToolRun run(Launch launch);

 private:
  /// The side that the tool writes to.
  [[nodiscard]] int writer() const;
  void close_writer();

  OutputKind kind_;
  std::string file_;
  int file_fd_ = -1;
  std::optional<Pipe> pipe_;
  std::optional<PseudoTerminal> terminal_;
  std::string target_;
};

/// Standard error as a file, which strace's -P can name.
class ErrorFile {
 public:
  ErrorFile(const TempDir& dir, std::string_view name);
  ErrorFile(const ErrorFile&) = delete;
  ErrorFile& operator=(const ErrorFile&) = delete;
  ~ErrorFile();

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] int descriptor() const { return fd_; }

 private:
  std::string path_;
  int fd_;
};

/// Runs `judge(i)` for every i below `count`, a few at a time on threads of
/// their own; returns what each said, in order. A judge that throws says
/// what it threw.
std::vector<std::string> judge_in_parallel(std::size_t count,
                                           const std::function<std::string(std::size_t)>& judge);

}  // namespace tovik::testing
