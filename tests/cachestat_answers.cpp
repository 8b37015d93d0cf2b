// Preloaded into the tool by the fault tests: answers its cachestat(2) calls
// as the test chooses. strace cannot fault this call (it does not know it,
// so neither -P nor inject= reaches it), and the C library has no wrapper for
// it: the tool makes it through syscall(), which this library takes over for
// that one number, passing every other call through untouched.
//
// TOVIK_CACHESTAT_FAULT="ANSWER:WHEN" picks the answer at the WHEN-th call
// ("3"), or at that call and every later one ("3+"); every other call is
// made and says that the page is cached, so that the tool keeps probing at
// the same places on every run. ANSWER is "missing" (made, the page said not
// cached), "error=N" (fails with errno N, not made) or "signal" (SIGINT,
// then made). TOVIK_CACHESTAT_LOG names a file that gets one line per call:
// its position and its answer.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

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

using Syscall = long(long, ...);

Syscall* real_syscall() {
  static auto* const real = reinterpret_cast<Syscall*>(::dlsym(RTLD_NEXT, "syscall"));  // NOLINT: untyped
  return real;
}

/// cachestat(fd, range, counts, flags), answered as the fault says.
long answer_cachestat(long fd, long range, long counts, long flags) {
  static const Fault fault = chosen_fault();
  static long calls = 0;
  const long position = ++calls;
  const bool faulted =
      fault.position > 0 && (position == fault.position || (fault.lasting && position > fault.position));
  const char* answer = faulted ? fault.answer : "cached";
  log_call(position, answer);
  if (std::strncmp(answer, "error=", 6) == 0) {
    errno = static_cast<int>(std::strtol(answer + 6, nullptr, 10));
    return -1;
  }
  if (std::strcmp(answer, "signal") == 0 && std::raise(SIGINT) != 0) {
    std::abort();
  }
  const long result = real_syscall()(CACHESTAT, fd, range, counts, flags);
  if (result == 0) {
    auto* pages = reinterpret_cast<Counts*>(counts);  // NOLINT: the kernel's argument, an address
    pages->cached_pages = std::strcmp(answer, "missing") == 0 ? 0 : 1;
  }
  return result;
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
    return answer_cachestat(words[0], words[1], words[2], words[3]);
  }
  return real_syscall()(sysno, words[0], words[1], words[2], words[3], words[4], words[5]);
}
