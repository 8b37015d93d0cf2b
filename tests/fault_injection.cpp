#include "fault_injection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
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

}  // namespace

bool have_strace() { return std::filesystem::exists(TOVIK_STRACE); }

std::string why_the_tool_cannot_be_traced() {
  if (!have_strace()) {
    return "strace is not installed";
  }
  if (!tool_emulator().empty()) {
    return "the tool runs under an emulator: strace would trace and fault its calls, not the tool's";
  }
  return "";
}

namespace {

/// The system calls that can make each operation, as strace names them: on
/// every architecture that Debian builds for, by every C library version
/// since glibc 2.36. A call that is none of them is an operation of its own.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& system_calls() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"open", {"openat", "open", "openat2"}},
      {"stat", {"newfstatat", "fstat", "statx", "fstat64", "fstatat64", "stat", "stat64"}},
      {"lseek", {"lseek", "_llseek", "llseek"}},
      {"fadvise", {"fadvise64", "fadvise64_64", "arm_fadvise64_64"}},
      {"fcntl", {"fcntl", "fcntl64"}},
      {"poll", {"poll", "ppoll"}},
  };
  return table;
}

std::string operation_of(std::string_view system_call) {
  for (const auto& [operation, calls] : system_calls()) {
    if (std::find(calls.begin(), calls.end(), system_call) != calls.end()) {
      return std::string(operation);
    }
  }
  return std::string(system_call);
}

/// The system calls that can make `operation`.
std::vector<std::string_view> candidates_for(std::string_view operation) {
  for (const auto& [name, calls] : system_calls()) {
    if (name == operation) {
      return calls;
    }
  }
  return {operation};
}

/// `injection` as strace's -e inject= takes it, counted under `system_call`
/// from `position`.
std::string inject_option(std::string_view system_calls, const Injection& injection, std::size_t position,
                          bool lasting) {
  return "inject=" + std::string(system_calls) + ":" + injection.action +
         ":when=" + std::to_string(position) + (lasting ? "+" : "");
}

/// strace's options that make `injection` in a run whose unfaulted calls are
/// `unfaulted`. Where that run makes the operation by one system call, it is
/// counted under that one; by none, under each that can make it, those that
/// this architecture lacks left out ('?'); by several, each from its own
/// position.
std::vector<std::string> inject_options(const Injection& injection,
                                        const std::vector<TracedCall>& unfaulted) {
  const bool lasting = injection.when.ends_with('+');
  const std::size_t position = std::stoul(injection.when);
  std::vector<std::string> made_by;
  for (const TracedCall& call : unfaulted) {
    if (call.operation == injection.operation &&
        std::find(made_by.begin(), made_by.end(), call.system_call) == made_by.end()) {
      made_by.push_back(call.system_call);
    }
  }
  if (made_by.size() == 1) {
    return {"-e", inject_option(made_by.front(), injection, position, lasting)};
  }
  if (made_by.empty()) {
    std::string any;
    for (const std::string_view call : candidates_for(injection.operation)) {
      any += (any.empty() ? "?" : ",?") + std::string(call);
    }
    return {"-e", inject_option(any, injection, position, lasting)};
  }
  // How many times each system call made the operation before `position`.
  std::map<std::string, std::size_t> before;
  std::size_t seen = 0;
  std::vector<std::string> options;
  for (const TracedCall& call : unfaulted) {
    if (call.operation != injection.operation) {
      continue;
    }
    if (++seen == position && !lasting) {
      return {"-e", inject_option(call.system_call, injection, before[call.system_call] + 1, false)};
    }
    if (seen < position) {
      ++before[call.system_call];
    }
  }
  if (!lasting) {
    throw std::logic_error(injection.operation + " has no position " + injection.when + " in its run");
  }
  for (const std::string& call : made_by) {
    options.insert(options.end(), {"-e", inject_option(call, injection, before[call] + 1, true)});
  }
  return options;
}

}  // namespace

std::vector<std::string> under_strace(const std::string& target, const std::vector<Injection>& injections,
                                      const std::string& trace, const std::vector<TracedCall>& unfaulted) {
  // Every call stops the tool, not only the faulted ones (no --seccomp-bpf):
  // strace delivers an injected signal only where it sees the call return.
  std::vector<std::string> options{"-P", target};
  for (const Injection& injection : injections) {
    const std::vector<std::string> inject = inject_options(injection, unfaulted);
    options.insert(options.end(), inject.begin(), inject.end());
  }
  return strace_prefix(TOVIK_STRACE, trace.empty() ? "/dev/null" : trace, options);
}

std::string descriptor_name(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

std::optional<TracedCall> call_in_line(const std::string& line) {
  // "PID call(arguments) = result", the PID padded with spaces.
  std::istringstream words(line);
  std::string pid;
  std::string rest;
  words >> pid >> rest;
  std::string call = rest.substr(0, rest.find('('));
  const bool is_name = std::all_of(call.begin(), call.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
  if (!is_name || call.empty() || call.size() >= rest.size()) {
    return std::nullopt;
  }
  return TracedCall{operation_of(call), call};
}

std::vector<TracedCall> calls_in_trace(const std::string& trace) {
  std::ifstream log(trace);
  std::vector<TracedCall> calls;
  for (std::string line; std::getline(log, line);) {
    if (std::optional<TracedCall> call = call_in_line(line)) {
      calls.push_back(std::move(*call));
    }
  }
  return calls;
}

bool was_injected(const std::string& trace, const Injection& injection) {
  std::ifstream log(trace);
  const bool signal = injection.action.starts_with("signal=");
  for (std::string line; std::getline(log, line);) {
    const std::optional<TracedCall> call = signal ? std::nullopt : call_in_line(line);
    const bool marked = signal
                            ? line.find("--- SIG") != std::string::npos
                            : call && call->operation == injection.operation && line.ends_with("(INJECTED)");
    if (marked) {
      return true;
    }
  }
  return false;
}

bool shows_wait_timed_out(const std::string& trace) {
  std::ifstream log(trace);
  for (std::string line; std::getline(log, line);) {
    const std::optional<TracedCall> call = call_in_line(line);
    if (call && call->operation == "poll" && line.ends_with("= 0 (Timeout)")) {
      return true;
    }
  }
  return false;
}

std::size_t count_of(const std::vector<TracedCall>& calls, std::string_view operation) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(),
                    [operation](const TracedCall& call) { return call.operation == operation; }));
}

namespace {

// LD_PRELOAD splits its list at spaces and colons, which the build folder's
// path may hold: each library is preloaded by a link to it, made once, in a
// folder of this process's own.
std::string preloadable(const std::string& library) {
  static const TempDir links;
  static std::mutex making;
  std::string link = links.path(std::filesystem::path(library).filename().string());
  if (link.find_first_of(" :") != std::string::npos) {
    throw std::runtime_error("cannot preload " + library + ": the link to it, " + link +
                             ", holds a space or a colon too, where LD_PRELOAD splits its list");
  }
  const std::scoped_lock lock(making);
  if (!std::filesystem::is_symlink(link)) {
    std::filesystem::create_symlink(library, link);
  }
  return link;
}

std::string preload(const std::string& library) {
  // The sanitizer's runtime has to come first among the preloaded libraries.
  const std::string first = TOVIK_PRELOAD_FIRST;
  return "LD_PRELOAD=" + (first.empty() ? "" : preloadable(first) + ":") + preloadable(library);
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
    case OutputKind::full_disk:
      return "full disk";
  }
  return "?";
}

StandardOutput::StandardOutput(OutputKind kind, const TempDir& dir, std::string_view name) : kind_(kind) {
  switch (kind) {
    case OutputKind::file:
      file_ = dir.path(std::string(name) + ".out");
      file_fd_ = open_for_output(file_);
      target_ = file_;
      break;
    case OutputKind::full_disk:
      file_fd_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (file_fd_ < 0) {
        throw_system_error("open /dev/full");
      }
      target_ = "/dev/full";
      break;
    case OutputKind::terminal:
      terminal_.emplace();
      target_ = descriptor_name(terminal_->slave());
      break;
    case OutputKind::pipe:
    case OutputKind::nonblocking_pipe:
      pipe_.emplace();
      // The flag belongs to the writer's open file, which the tool shares.
      if (kind == OutputKind::nonblocking_pipe &&
          (::fcntl(pipe_->writer(), F_SETFL, O_NONBLOCK) != 0 ||
           ::fcntl(pipe_->writer(), F_SETPIPE_SZ, PIPE_CAPACITY) != PIPE_CAPACITY)) {
        throw_system_error("fcntl on the pipe");
      }
      target_ = descriptor_name(pipe_->writer());
      break;
  }
}

StandardOutput::~StandardOutput() { close_writer(); }

int StandardOutput::writer() const {
  return pipe_ ? pipe_->writer() : terminal_ ? terminal_->slave() : file_fd_;
}

void StandardOutput::close_writer() {
  if (pipe_) {
    pipe_->close_writer();
  } else if (terminal_) {
    terminal_->close_slave();
  } else if (file_fd_ >= 0) {
    ::close(file_fd_);
    file_fd_ = -1;
  }
}

ToolRun StandardOutput::run(Launch launch) {
  launch.stdout_fd = writer();
  launch.stdout_reader = pipe_ ? pipe_->reader() : terminal_ ? terminal_->master() : -1;
  Child child(launch);
  // Only the tool holds the writing side now, so reading ends when it does.
  close_writer();
  ToolRun run = child.finish();
  if (kind_ == OutputKind::file) {
    run.out = read_file(file_);
  }
  return run;
}

ErrorFile::ErrorFile(const TempDir& dir, std::string_view name)
    : path_(dir.path(std::string(name) + ".err")), fd_(open_for_output(path_)) {}

ErrorFile::~ErrorFile() { ::close(fd_); }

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
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back(work);
    }
  }
  return verdicts;
}

}  // namespace tovik::testing
