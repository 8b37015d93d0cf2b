#pragma once

// Runs the real tovik binary as a child process, the way a shell or a script
// would, and collects what it wrote and how it ended.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tovik::testing {

/// The path of the tool under test.
const char* tool_path();

/// The words that start the emulator that runs the tool on this machine
/// (CMake's CMAKE_CROSSCOMPILING_EMULATOR, such as qemu's for arm64), which
/// every launch puts before the tool's path; none where the machine runs it
/// itself.
const std::vector<std::string>& tool_emulator();

/// How a child is started.
struct Launch {
  /// The arguments after the program's name.
  std::vector<std::string> arguments;
  /// The tool's binary: the build's (tool_path()) if empty.
  std::string binary;
  /// The program's name as the child receives it; the binary's path if empty.
  std::string program_name;
  /// LC_ALL in the child's environment, its only locale variable (beside
  /// LOCPATH, where the build made an emulated tool's C.UTF-8).
  std::string locale = "C.UTF-8";
  /// A descriptor to use as standard output, or -1 for a pipe that the run reads.
  int stdout_fd = -1;
  /// With stdout_fd: the other end of it (a pipe's read end, a terminal's
  /// master side), which finish() reads as the run's output; -1 for none.
  int stdout_reader = -1;
  /// A descriptor to use as standard error, or -1 for a pipe that the run reads.
  int stderr_fd = -1;
  /// Standard output (and, with close_all_standard_streams, also standard
  /// input and error) closed in the child.
  bool close_stdout = false;
  bool close_all_standard_streams = false;
  /// Started by a shell under the plain name "tovik", found through PATH.
  bool through_search_path = false;
  /// A command that sets something up for the child (another user, a limit,
  /// a signal disposition) and then executes the words after it: the tool's
  /// path and its arguments. The first word is a path.
  std::vector<std::string> prefix;
  /// How long finish() waits before it kills the child as hung.
  std::chrono::milliseconds limit = std::chrono::seconds(120);
};

/// How a finished child ended, and what it wrote.
struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;         ///< The exit status, or -1 when a signal ended the child.
  int signal = 0;          ///< The signal that ended the child, or 0.
  bool timed_out = false;  ///< Killed by finish() for running past its limit.
  long peak_rss_kib = 0;   ///< The child's peak resident memory.
};

/// A running child. Its standard error, and its standard output unless the
/// launch gave one, are pipes that finish() drains.
class Child {
 public:
  explicit Child(const Launch& launch);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }

  /// Sends `signal_number` to the child.
  void signal(int signal_number) const;

  /// True once the child has ended; does not wait.
  bool has_ended();

  /// Waits until the child has stopped (SIGSTOP); false when it ended instead.
  bool wait_until_stopped();

  /// Reads both pipes to their end, waits for the child and returns the run.
  /// A child still running after the launch's limit is killed, and the run
  /// says so.
  ToolRun finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reap(int options);
  void kill_as_hung(ToolRun& run) const;
  void wait_for_end(std::chrono::steady_clock::time_point deadline, ToolRun& run);

  std::chrono::milliseconds limit_;
  bool reaped_ = false;
  int wait_status_ = 0;
  long peak_rss_kib_ = 0;
};

/// Runs the tool to its end.
ToolRun run_tool(const Launch& launch);

/// Runs the tool with `arguments` and standard output a pipe.
ToolRun run_tool(const std::vector<std::string>& arguments);

}  // namespace tovik::testing
