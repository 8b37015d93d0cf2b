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

// When the first SIGINT not yet taken came, in nanoseconds of the monotonic
// clock (never 0); 0 while there is none. A lock-free atomic is safe to use
// in a signal handler.
std::atomic<std::int64_t> recorded_at{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Whether record_interrupts() installed the handler.
bool taken_over = false;

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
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
  if (recorded_at.load() != 0) {
    return;
  }
  const int saved_errno = errno;
  timespec now{};
  // CLOCK_MONOTONIC cannot fail; were it to, the grace is over at once.
  const std::int64_t at = ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 ? nanoseconds(now) : 1;
  recorded_at.store(at == 0 ? 1 : at);
  errno = saved_errno;
}

namespace tovik {

void record_interrupts() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) {
    throw_system_error("sigaction");
  }
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
    set_disposition(SIGINT, tovik_record_interrupt);
    taken_over = true;
  }
}

bool interrupt_recorded() { return recorded_at.load() != 0; }

bool take_interrupt() { return recorded_at.exchange(0) != 0; }

std::chrono::milliseconds interrupt_grace_left() {
  const std::int64_t at = recorded_at.load();
  if (at == 0) {
    return std::chrono::milliseconds(0);
  }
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
