#include "run_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "failures.hpp"
#include "test_support.hpp"

namespace tovik::testing {

namespace {

void check(int result, const char* what) {
  // posix_spawn's helpers return the error instead of setting errno
  if (result != 0) {
    throw_system_error(what, result);
  }
}

/// Spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    check(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
    check(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
    // Whatever this test runner was started with, the child starts with the
    // default SIGINT and SIGPIPE actions, as from an interactive shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    check(::posix_spawnattr_setsigdefault(&attributes_, &defaults), "setsigdefault");
    check(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF), "setflags");
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  void use_as(int fd, int target) {
    check(::posix_spawn_file_actions_adddup2(&actions_, fd, target), "adddup2");
  }
  void close(int target) { check(::posix_spawn_file_actions_addclose(&actions_, target), "addclose"); }

  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
};

/// A descriptor of its own on what `fd` refers to.
int duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    throw_system_error("fcntl F_DUPFD_CLOEXEC");
  }
  return copy;
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

/// How long each read of a child's output waits before it reads: the
/// milliseconds of TOVIK_READER_LAG_MS, none without it. tools/lagging_reader
/// sets it, to show that no judgement of a run depends on how soon its
/// output is read.
std::chrono::milliseconds reader_lag() {
  static const std::chrono::milliseconds lag = [] {
    const char* setting = std::getenv("TOVIK_READER_LAG_MS");
    return std::chrono::milliseconds(setting != nullptr ? std::stoi(setting) : 0);
  }();
  return lag;
}

/// Appends what `fd` has to `text`; returns false at its end.
bool drain(int fd, std::string& text) {
  std::this_thread::sleep_for(reader_lag());
  std::array<char, 65536> block{};
  const ssize_t count = ::read(fd, block.data(), block.size());
  if (count < 0 && errno == EINTR) {
    return true;
  }
  if (count <= 0) {
    // EIO is how a pseudo-terminal's master reports that the child has gone.
    return false;
  }
  text.append(block.data(), static_cast<std::size_t>(count));
  return true;
}

}  // namespace

const char* tool_path() { return TOVIK_BINARY; }

const std::vector<std::string>& tool_emulator() {
  // The build gives the emulator's words separated by spaces.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    std::istringstream line(TOVIK_EMULATOR);
    for (std::string word; line >> word;) {
      split.push_back(word);
    }
    return split;
  }();
  return words;
}

namespace {

/// The shell command that starts the tool found through the search path the
/// way a shell starts it: by its plain name, which is also the name it
/// receives. An emulator is given the path, and the name with its -0 (qemu's).
std::string search_path_command(const std::vector<std::string>& emulator) {
  if (emulator.empty()) {
    return "exec tovik \"$@\"";
  }
  std::string command = "exec";
  for (const std::string& word : emulator) {
    command += " " + word;
  }
  return command + " -0 tovik \"$(command -v tovik)\" \"$@\"";
}

const char* binary_of(const Launch& launch) {
  return launch.binary.empty() ? tool_path() : launch.binary.c_str();
}

/// The words that start the child: the launch's prefix, the tool (through a
/// shell, or under its emulator, where the launch or the build says so) and
/// its arguments.
std::vector<std::string> words_of(const Launch& launch) {
  std::vector<std::string> words = launch.prefix;
  const std::vector<std::string>& emulator = tool_emulator();
  if (launch.through_search_path) {
    words.insert(words.end(), {"/bin/sh", "-c", search_path_command(emulator), "sh"});
  } else if (emulator.empty()) {
    words.emplace_back(launch.program_name.empty() ? binary_of(launch) : launch.program_name);
  } else {
    words.insert(words.end(), emulator.begin(), emulator.end());
    if (!launch.program_name.empty()) {
      words.insert(words.end(), {"-0", launch.program_name});
    }
    words.emplace_back(binary_of(launch));
  }
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  return words;
}

}  // namespace

Child::Child(const Launch& launch) : limit_(launch.limit) {
  SpawnSetup setup;
  std::optional<Pipe> out;
  if (launch.stdout_fd < 0 && !launch.close_stdout && !launch.close_all_standard_streams) {
    out.emplace();
  }
  std::optional<Pipe> err;
  if (launch.stderr_fd < 0) {
    err.emplace();
  }
  if (launch.close_all_standard_streams) {
    setup.close(STDIN_FILENO);
    setup.close(STDOUT_FILENO);
    setup.close(STDERR_FILENO);
  } else {
    if (launch.close_stdout) {
      setup.close(STDOUT_FILENO);
    } else {
      setup.use_as(launch.stdout_fd >= 0 ? launch.stdout_fd : out->writer(), STDOUT_FILENO);
    }
    setup.use_as(launch.stderr_fd >= 0 ? launch.stderr_fd : err->writer(), STDERR_FILENO);
  }

  std::vector<std::string> words = words_of(launch);
  // Without a prefix, shell or emulator the tool itself is started, under
  // the name that the launch gives it.
  const bool tool_first = launch.prefix.empty() && !launch.through_search_path && tool_emulator().empty();
  const char* program = tool_first ? binary_of(launch) : words.front().c_str();
  std::vector<std::string> environment{"LC_ALL=" + launch.locale};
  // The C.UTF-8 in the emulated tool's byte order (tests/CMakeLists.txt).
  if (const char* locales = TOVIK_LOCALE_PATH; *locales != '\0') {
    environment.push_back(std::string("LOCPATH=") + locales);
  }
  if (launch.through_search_path) {
    environment.push_back("PATH=" + std::filesystem::path(tool_path()).parent_path().string());
  }
  auto argv = pointers_to(words);
  auto envp = pointers_to(environment);
  const int result =
      ::posix_spawn(&pid_, program, &setup.actions_, &setup.attributes_, argv.data(), envp.data());
  // The child holds the writing ends now; this side keeps the reading ones
  // until finish() has drained them.
  if (out) {
    out->close_writer();
    out_fd_ = out->release_reader();
  } else if (launch.stdout_reader >= 0) {
    out_fd_ = duplicate(launch.stdout_reader);
  }
  if (err) {
    err->close_writer();
    err_fd_ = err->release_reader();
  }
  check(result, "posix_spawn");
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
  }
  if (err_fd_ >= 0) {
    ::close(err_fd_);
  }
}

void Child::signal(int signal_number) const {
  if (::kill(pid_, signal_number) != 0) {
    throw_system_error("kill");
  }
}

bool Child::reap(int options) {
  rusage usage{};
  const pid_t result = ::wait4(pid_, &wait_status_, options, &usage);
  if (result < 0 && errno != EINTR) {
    throw_system_error("wait4");
  }
  if (result == pid_ && (WIFEXITED(wait_status_) || WIFSIGNALED(wait_status_))) {
    reaped_ = true;
    peak_rss_kib_ = usage.ru_maxrss;
  }
  return reaped_;
}

bool Child::has_ended() { return reaped_ || reap(WNOHANG); }

bool Child::wait_until_stopped() {
  while (!reaped_) {
    reap(WUNTRACED);
    if (!reaped_ && WIFSTOPPED(wait_status_)) {
      return true;
    }
  }
  return false;
}

void Child::kill_as_hung(ToolRun& run) const {
  if (!run.timed_out) {
    ::kill(pid_, SIGKILL);
    run.timed_out = true;
  }
}

void Child::wait_for_end(std::chrono::steady_clock::time_point deadline, ToolRun& run) {
  while (!has_ended()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_as_hung(run);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ToolRun Child::finish() {
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::array<pollfd, 2> streams{pollfd{.fd = out_fd_, .events = POLLIN, .revents = 0},
                                pollfd{.fd = err_fd_, .events = POLLIN, .revents = 0}};
  std::array<std::string*, 2> texts{&run.out, &run.err};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      kill_as_hung(run);
    }
    const int wait = run.timed_out ? -1 : static_cast<int>(remaining.count());
    if (::poll(streams.data(), streams.size(), wait) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_system_error("poll");
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd >= 0 && streams[i].revents != 0 && !drain(streams[i].fd, *texts[i])) {
        streams[i].fd = -1;
      }
    }
  }
  wait_for_end(deadline, run);
  if (WIFEXITED(wait_status_)) {
    run.status = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    run.signal = WTERMSIG(wait_status_);
  }
  run.peak_rss_kib = peak_rss_kib_;
  return run;
}

ToolRun run_tool(const Launch& launch) { return Child(launch).finish(); }

ToolRun run_tool(const std::vector<std::string>& arguments) {
  return run_tool(Launch{.arguments = arguments});
}

}  // namespace tovik::testing
