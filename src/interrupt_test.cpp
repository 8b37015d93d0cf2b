#include "interrupt.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

namespace tovik {
namespace {

TEST(Interrupt, IsRecordedUntilTakenAndItsGraceRunsFromTheFirstSigint) {
  EXPECT_FALSE(interrupt_recorded());
  EXPECT_EQ(interrupt_grace_left().count(), 0);
  tovik_record_interrupt(SIGINT);
  EXPECT_TRUE(interrupt_recorded());
  EXPECT_TRUE(interrupt_recorded());  // asking does not forget it
  EXPECT_GT(interrupt_grace_left(), INTERRUPT_GRACE - std::chrono::milliseconds(100));
  EXPECT_LE(interrupt_grace_left(), INTERRUPT_GRACE);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  tovik_record_interrupt(SIGINT);  // a second Ctrl-C does not start the grace again
  EXPECT_LE(interrupt_grace_left(), INTERRUPT_GRACE - std::chrono::milliseconds(150));
  std::this_thread::sleep_for(INTERRUPT_GRACE);
  EXPECT_EQ(interrupt_grace_left().count(), 0);
  EXPECT_TRUE(take_interrupt());
  EXPECT_FALSE(take_interrupt());
  EXPECT_FALSE(interrupt_recorded());
}

/// In a child: ends it with status 3 unless `done`.
void must(bool done) {
  if (!done) {
    ::_exit(3);
  }
}

/// How a child that runs `body` and then exits with 0 ends: its exit status,
/// or 128 plus the signal that ended it.
int end_of_child(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(Interrupt, ARecordedSigintEndsTheProcessAsTheSignalWould) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int end;
  };
  const Case cases[] = {
      {"recorded",
       [] {
         record_interrupts();
         must(std::raise(SIGINT) == 0);
         die_if_interrupted();
       },
       128 + SIGINT},
      {"none recorded",
       [] {
         record_interrupts();
         die_if_interrupted();
       },
       0},
      // Once the run is over, SIGINT has its default action again.
      {"one after the end",
       [] {
         record_interrupts();
         die_if_interrupted();
         must(std::raise(SIGINT) == 0);
       },
       128 + SIGINT},
      // Ignored by whoever started the tool: it stays ignored, before the end
      // and after it.
      {"ignored",
       [] {
         must(std::signal(SIGINT, SIG_IGN) != SIG_ERR);
         record_interrupts();
         must(std::raise(SIGINT) == 0);
         die_if_interrupted();
         must(std::raise(SIGINT) == 0);
       },
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_of_child(c.body), c.end) << c.name;
  }
}

}  // namespace
}  // namespace tovik
