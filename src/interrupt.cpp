#include "interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "exit_status.hpp"
#include "failures.hpp"

namespace {

// Whether a SIGINT came that is not yet taken, and when the first of them
// came, in nanoseconds of the monotonic clock, in two halves: only lock-free
// atomics are safe to use in a signal handler, and a 64-bit one is not
// always lock-free on i386 (with clang). The handler writes the time, then
// the mark; the time is read only while the mark is set, when no handler
// writes it. These are lock-free on every architecture Debian builds for;
// on ARMv5 (armel) only the run time knows it, as the compiler's atomics go
// through the kernel's helpers there, so the build refuses only a platform
// where they never are.
std::atomic<bool> recorded{false};
std::atomic<std::uint32_t> recorded_at_high{0};
std::atomic<std::uint32_t> recorded_at_low{0};
static_assert(ATOMIC_BOOL_LOCK_FREE != 0 && ATOMIC_INT_LOCK_FREE != 0 &&
              sizeof(std::uint32_t) == sizeof(unsigned int));

// Whether record_interrupts() installed the handler.
bool taken_over = false;

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(signal_number, &action, nullptr) != 0) {
    tovik::throw_system_error("sigaction");
  }
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

extern "C" void tovik_record_interrupt(int /*signal_number*/) {
  // Only the first one counts: the grace runs from the first Ctrl-C.
  if (recorded.load()) {
    return;
  }
  const int saved_errno = errno;
  timespec now{};
  // CLOCK_MONOTONIC cannot fail; were it to, the grace is over at once.
  const auto at =
      static_cast<std::uint64_t>(::clock_gettime(CLOCK_MONOTONIC, &now) == 0 ? nanoseconds(now) : 0);
  recorded_at_high.store(static_cast<std::uint32_t>(at >> 32U));
  recorded_at_low.store(static_cast<std::uint32_t>(at));
  recorded.store(true);
  errno = saved_errno;
}

namespace tovik {

void record_interrupts() {
  struct sigaction current = {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) {
    throw_system_error("sigaction");
  }
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
    set_disposition(SIGINT, tovik_record_interrupt);
    taken_over = true;
  }
}

bool interrupt_recorded() { return recorded.load(); }

bool take_interrupt() { return recorded.exchange(false); }

std::chrono::milliseconds interrupt_grace_left() {
  if (!recorded.load()) {
    return std::chrono::milliseconds(0);
  }
  const auto at =
      static_cast<std::int64_t>((std::uint64_t{recorded_at_high.load()} << 32U) | recorded_at_low.load());
  // steady_clock is CLOCK_MONOTONIC, the clock the handler reads.
  const auto since = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(at);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(INTERRUPT_GRACE - since);
  return std::max(left, std::chrono::milliseconds(0));
}

void die_if_interrupted() {
  if (taken_over) {
    set_disposition(SIGINT, SIG_DFL);
    taken_over = false;
  }
  if (!take_interrupt()) {
    return;
  }
  if (std::raise(SIGINT) != 0) {
    throw_system_error("raise");
  }
  // Not reached: SIGINT with its default action, and not blocked (the handler
  // could not have run otherwise), ends the process before raise() returns.
  // Were it to return, the status a shell shows for that death is the next
  // best thing.
  std::_Exit(static_cast<int>(ExitStatus::interrupted));
}

}  // namespace tovik
