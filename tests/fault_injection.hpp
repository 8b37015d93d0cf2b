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

/// One fault for strace to inject: `-e inject=CALL:ACTION:when=WHEN`.
struct Injection {
  std::string call;    ///< the system call as strace names it on x86-64, such as "read" or "newfstatat"
  std::string action;  ///< "error=EIO", "signal=SIGINT"
  std::string when;    ///< "3": the third such call only; "3+": the third and every later one
};

/// The words that start the tool under strace, with `injections` counted
/// and made only on calls that touch `target`: a file's path, or what
/// /proc/self/fd shows for a descriptor (descriptor_name()). With `trace`,
/// every call on `target` is logged there.
std::vector<std::string> under_strace(const std::string& target, const std::vector<Injection>& injections,
                                      const std::string& trace = "");

/// What /proc/self/fd shows for `fd`: a path, or a name such as "pipe:[1234]".
std::string descriptor_name(int fd);

/// The names of the system calls in an strace log, in order, as strace
/// names them on x86-64 (this architecture's names are mapped in one place,
/// fault_injection.cpp, for injections and traces alike).
std::vector<std::string> calls_in_trace(const std::string& trace);

/// The name strace gives on this architecture to the call that it names
/// `call` on x86-64 ("fadvise64_64" for "fadvise64" on i386).
std::string traced_name(std::string_view call);

/// Whether the strace log `trace` shows `injection` made.
bool was_injected(const std::string& trace, const Injection& injection);

/// How many times `call` occurs in `calls`.
std::size_t count_of(const std::vector<std::string>& calls, std::string_view call);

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
