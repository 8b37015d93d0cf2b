// Preloaded into the tool by the fault tests: makes up the answers to what
// its read-ahead asks the kernel, so that the tests see the same run on any
// kernel and any device. strace cannot fault cachestat(2) (it does not know
// the call, so neither -P nor inject= reaches it), and the C library has no
// wrapper for it: the tool makes it through syscall(), which this library
// takes over for that one number, passing every other call through untouched.
// No cachestat call reaches the kernel, so a kernel or a sandbox without it
// gets the same answers.
//
// TOVIK_CACHESTAT_FAULT="ANSWER:WHEN" picks the answer at the WHEN-th call
// ("3"), or at that call and every later one ("3+"); every other call says
// that the page is cached. ANSWER is "missing" (the page is not cached),
// "error=N" (the call fails with errno N) or "signal" (SIGINT, then cached).
// TOVIK_CACHESTAT_LOG names a file that gets one line per call: its position
// and its answer.
//
// TOVIK_READ_AHEAD_KB="N" answers the kernel's read-ahead of the package's
// device: every open of a read_ahead_kb file under /sys gets a file that
// holds N; "error=N" makes those opens fail with errno N.

// This library defines open() and open64(), the two names the C library
// gives its open; with 64-bit offsets asked for, its headers would turn the
// first into a second open64.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string_view>

namespace {

constexpr long CACHESTAT = 451;

struct Counts {
  std::uint64_t cached_pages;
  std::uint64_t dirty_pages;
  std::uint64_t writeback_pages;
  std::uint64_t evicted_pages;
  std::uint64_t recently_evicted_pages;
};

/// The chosen fault, read from the environment.
struct Fault {
  char answer[32] = "";
  long position = 0;  // 0: none
  bool lasting = false;
};

Fault chosen_fault() {
  Fault fault;
  const char* setting = std::getenv("TOVIK_CACHESTAT_FAULT");
  const char* colon = setting == nullptr ? nullptr : std::strchr(setting, ':');
  if (colon == nullptr || static_cast<std::size_t>(colon - setting) >= sizeof fault.answer) {
    return fault;
  }
  std::memcpy(fault.answer, setting, static_cast<std::size_t>(colon - setting));
  char* end = nullptr;
  fault.position = std::strtol(colon + 1, &end, 10);
  fault.lasting = *end == '+';
  return fault;
}

/// Appends "POSITION ANSWER" to the log, when there is one.
void log_call(long position, const char* answer) {
  const char* path = std::getenv("TOVIK_CACHESTAT_LOG");
  if (path == nullptr) {
    return;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::abort();
  }
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%ld %s\n", position, answer);
  if (length <= 0 || ::write(fd, line, static_cast<std::size_t>(length)) != length || ::close(fd) != 0) {
    std::abort();
  }
}

/// The number after "error=" in `answer`, or 0 for another answer.
int error_in(std::string_view answer) {
  constexpr std::string_view ERROR = "error=";
  return answer.starts_with(ERROR) ? static_cast<int>(std::strtol(answer.data() + ERROR.size(), nullptr, 10))
                                   : 0;
}

/// cachestat(fd, range, counts, flags), answered as the fault says.
long answer_cachestat(long counts) {
  static const Fault fault = chosen_fault();
  static long calls = 0;
  const long position = ++calls;
  const bool faulted =
      fault.position > 0 && (position == fault.position || (fault.lasting && position > fault.position));
  const char* answer = faulted ? fault.answer : "cached";
  log_call(position, answer);
  if (const int error = error_in(answer); error != 0) {
    errno = error;
    return -1;
  }
  if (std::strcmp(answer, "signal") == 0 && std::raise(SIGINT) != 0) {
    std::abort();
  }
  auto* pages = reinterpret_cast<Counts*>(counts);  // NOLINT: the call's argument, an address
  *pages = Counts{.cached_pages = std::strcmp(answer, "missing") == 0 ? 0U : 1U};
  return 0;
}

using Syscall = long(long, ...);
using Open = int(const char*, int, ...);

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));  // NOLINT: dlsym's untyped result
}

/// The chosen answer for `path` when it is a read_ahead_kb file of sysfs,
/// else nullptr.
const char* read_ahead_answer(const char* path) {
  const std::string_view name = path;
  return name.starts_with("/sys/") && name.ends_with("/read_ahead_kb") ? std::getenv("TOVIK_READ_AHEAD_KB")
                                                                       : nullptr;
}

/// A descriptor of a file that holds `answer`, or -1 with the error it
/// names.
int answer_read_ahead(const char* answer) {
  if (const int error = error_in(answer); error != 0) {
    errno = error;
    return -1;
  }
  const int fd = ::memfd_create("read_ahead_kb", MFD_CLOEXEC);
  const std::size_t length = std::strlen(answer);
  if (fd < 0 || ::write(fd, answer, length) != static_cast<ssize_t>(length) || ::write(fd, "\n", 1) != 1 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  return fd;
}

/// Whether open() was given a mode: only with O_CREAT or O_TMPFILE.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/// open(path, flags, mode) through `next`, unless the path is answered.
int open_through(const char* next, const char* path, int flags, mode_t mode) {
  if (const char* answer = read_ahead_answer(path)) {
    return answer_read_ahead(answer);
  }
  return next_definition<Open>(next)(path, flags, mode);
}

}  // namespace

// syscall() takes up to six arguments of a register's width; an argument it
// was not given is read as whatever the register holds, as the C library
// itself does.
extern "C" long syscall(long sysno, ...) {
  std::va_list arguments;
  va_start(arguments, sysno);
  long words[6];
  for (long& word : words) {
    word = va_arg(arguments, long);
  }
  va_end(arguments);
  if (sysno == CACHESTAT) {
    return answer_cachestat(words[2]);
  }
  static auto* const real_syscall = next_definition<Syscall>("syscall");
  return real_syscall(sysno, words[0], words[1], words[2], words[3], words[4], words[5]);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    std::va_list arguments;
    va_start(arguments, flags);
    // va_start just above starts the list; the analyzer takes this for the C library's open.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  return open_through("open", path, flags, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved
extern "C" int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    std::va_list arguments;
    va_start(arguments, flags);
    // va_start just above starts the list; the analyzer takes this for the C library's open.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  return open_through("open64", path, flags, mode);
}
