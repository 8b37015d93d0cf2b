#include "fault_injection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "failures.hpp"

namespace tovik::testing {

namespace {

// The capacity of the non-blocking pipe: one page, half an output block.
constexpr int PIPE_CAPACITY = 4096;

// Runs at once: enough to keep the suite short, few enough to leave room for
// the other jobs of a shared machine.
constexpr unsigned MOST_RUNS_AT_ONCE = 6;

int open_for_output(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw_system_error("open output file");
  }
  return fd;
}

struct PipeEnds {
  int reader;
  int writer;
};

PipeEnds open_pipe(bool nonblocking) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw_system_error("pipe2");
  }
  // The flag belongs to the writer's open file, which the tool shares.
  if (nonblocking && (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0 ||
                      ::fcntl(ends[1], F_SETPIPE_SZ, PIPE_CAPACITY) != PIPE_CAPACITY)) {
    throw_system_error("fcntl on the pipe");
  }
  return {ends[0], ends[1]};
}

void close_if_open(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

/// A pseudo-terminal's two sides as descriptors of this owner's own.
PipeEnds open_terminal() {
  const PseudoTerminal terminal;
  const int reader = ::fcntl(terminal.master(), F_DUPFD_CLOEXEC, 0);
  const int writer = ::fcntl(terminal.slave(), F_DUPFD_CLOEXEC, 0);
  if (reader < 0 || writer < 0) {
    throw_system_error("fcntl F_DUPFD_CLOEXEC");
  }
  return {reader, writer};
}

}  // namespace

bool have_strace() { return std::filesystem::exists(TOVIK_STRACE); }

namespace {

/// The calls that strace names otherwise on this architecture than the
/// tables do, which name x86-64's: the tables' name, then the name here.
/// i386's C library, with 64-bit offsets and times, makes the 64-bit calls
/// of a 32-bit kernel interface: statx for fstat() and stat(), _llseek,
/// fcntl64 and fadvise64_64.
#ifdef __i386__
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> RENAMED_CALLS{{
    {"newfstatat", "statx"},
    {"lseek", "_llseek"},
    {"fcntl", "fcntl64"},
    {"fadvise64", "fadvise64_64"},
}};
#else
constexpr std::array<std::pair<std::string_view, std::string_view>, 0> RENAMED_CALLS{};
#endif

/// The name strace gives here to the call that the tables name `call`.
std::string traced_name(std::string_view call) {
  const auto* row = std::find_if(RENAMED_CALLS.begin(), RENAMED_CALLS.end(),
                                 [call](const auto& names) { return names.first == call; });
  return std::string(row == RENAMED_CALLS.end() ? call : row->second);
}

/// The name the tables give to the call that strace names `call` here.
std::string table_name(std::string_view call) {
  const auto* row = std::find_if(RENAMED_CALLS.begin(), RENAMED_CALLS.end(),
                                 [call](const auto& names) { return names.second == call; });
  return std::string(row == RENAMED_CALLS.end() ? call : row->first);
}

}  // namespace

std::vector<std::string> under_strace(const std::string& target, const std::vector<Injection>& injections,
                                      const std::string& trace) {
  // LeakSanitizer cannot inspect a process that is being traced.
  // Every call stops the tool, not only the faulted ones (--seccomp-bpf):
  // strace delivers an injected signal only where it sees the call return.
  std::vector<std::string> words{
      "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",       TOVIK_STRACE, "-f",  "-qq",
      "-o",           trace.empty() ? "/dev/null" : trace, "-P",         target};
  for (const Injection& injection : injections) {
    words.insert(words.end(), {"-e", "inject=" + traced_name(injection.call) + ":" + injection.action +
                                         ":when=" + injection.when});
  }
  words.emplace_back("--");
  return words;
}

std::string descriptor_name(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

namespace {

/// The call that a line of an strace log records, or "" for a line of
/// another kind: "PID call(arguments) = result", the PID padded with spaces.
std::string call_of(const std::string& line) {
  std::istringstream words(line);
  std::string pid;
  std::string rest;
  words >> pid >> rest;
  std::string call = rest.substr(0, rest.find('('));
  const bool is_name = std::all_of(call.begin(), call.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
  return is_name && call.size() < rest.size() ? call : "";
}

}  // namespace

std::vector<std::string> calls_in_trace(const std::string& trace) {
  std::ifstream log(trace);
  std::vector<std::string> calls;
  for (std::string line; std::getline(log, line);) {
    if (const std::string call = call_of(line); !call.empty()) {
      calls.push_back(table_name(call));
    }
  }
  return calls;
}

bool was_injected(const std::string& trace, const Injection& injection) {
  std::ifstream log(trace);
  const bool signal = injection.action.starts_with("signal=");
  for (std::string line; std::getline(log, line);) {
    const bool marked = signal ? line.find("--- SIG") != std::string::npos
                               : call_of(line) == traced_name(injection.call) && line.ends_with("(INJECTED)");
    if (marked) {
      return true;
    }
  }
  return false;
}

std::size_t count_of(const std::vector<std::string>& calls, std::string_view call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

namespace {

std::string preload(const std::string& library) {
  // The sanitizer's runtime has to come first among the preloaded libraries.
  const std::string first = TOVIK_PRELOAD_FIRST;
  return "LD_PRELOAD=" + (first.empty() ? "" : first + ":") + library;
}

}  // namespace

std::string short_transfers_preload() { return preload(TOVIK_SHORT_TRANSFERS); }

std::vector<std::string> cachestat_answers(const std::string& fault, const std::string& log) {
  std::vector<std::string> settings{preload(TOVIK_CACHESTAT_ANSWERS)};
  if (!fault.empty()) {
    settings.push_back("TOVIK_CACHESTAT_FAULT=" + fault);
  }
  if (!log.empty()) {
    settings.push_back("TOVIK_CACHESTAT_LOG=" + log);
  }
  return settings;
}

std::vector<std::string> with_environment(const std::vector<std::string>& settings) {
  std::vector<std::string> words{"/usr/bin/env"};
  words.insert(words.end(), settings.begin(), settings.end());
  return words;
}

std::vector<std::string> with_traced_environment(std::vector<std::string> words,
                                                 const std::vector<std::string>& settings) {
  // The last word, "--", ends strace's options.
  for (const std::string& setting : settings) {
    words.insert(words.end() - 1, {"-E", setting});
  }
  return words;
}

std::vector<std::string> with_short_transfers() { return {"/usr/bin/env", short_transfers_preload()}; }

const char* name_of(OutputKind kind) {
  switch (kind) {
    case OutputKind::file:
      return "file";
    case OutputKind::pipe:
      return "pipe";
    case OutputKind::nonblocking_pipe:
      return "non-blocking pipe";
    case OutputKind::terminal:
      return "terminal";
  }
  return "?";
}

StandardOutput::StandardOutput(OutputKind kind, const TempDir& dir, std::string_view name) : kind_(kind) {
  PipeEnds ends{-1, -1};
  if (kind == OutputKind::file) {
    file_ = dir.path(std::string(name) + ".out");
    ends.writer = open_for_output(file_);
  } else if (kind == OutputKind::terminal) {
    ends = open_terminal();
  } else {
    ends = open_pipe(kind == OutputKind::nonblocking_pipe);
  }
  reader_ = ends.reader;
  writer_ = ends.writer;
  target_ = kind == OutputKind::file ? file_ : descriptor_name(writer_);
}

StandardOutput::~StandardOutput() {
  close_if_open(writer_);
  close_if_open(reader_);
}

ToolRun StandardOutput::run(Launch launch) {
  launch.stdout_fd = writer_;
  launch.stdout_reader = reader_;
  Child child(launch);
  // Only the tool holds the writing side now, so reading ends when it does.
  close_if_open(writer_);
  ToolRun run = child.finish();
  if (kind_ == OutputKind::file) {
    run.out = read_file(file_);
  }
  return run;
}

std::vector<std::string> judge_in_parallel(std::size_t count,
                                           const std::function<std::string(std::size_t)>& judge) {
  std::vector<std::string> verdicts(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        verdicts[i] = judge(i);
      } catch (const std::exception& failure) {
        verdicts[i] = std::string("threw: ") + failure.what();
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, MOST_RUNS_AT_ONCE);
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back(work);
    }
  }
  return verdicts;
}

}  // namespace tovik::testing
