#include "output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

#include "failures.hpp"
#include "interrupt.hpp"
#include "test_support.hpp"

namespace tovik {
namespace {

using testing::CapturedOutput;
using testing::read_file;
using testing::TempDir;

TEST(Output, BlockBufferedHoldsWritesUntilTheBlockIsFull) {
  CapturedOutput captured("UTF-8", false);
  captured.out().write("line one\n");
  captured.out().write("Calculating SHA1: 0%\r");
  EXPECT_EQ(captured.delivered(), "");
  const std::string filler(8192, 'x');
  captured.out().write(filler);
  EXPECT_EQ(captured.delivered(), "line one\nCalculating SHA1: 0%\r" + filler);
  captured.out().write("tail\n");
  EXPECT_EQ(captured.text(), "line one\nCalculating SHA1: 0%\r" + filler + "tail\n");
}

TEST(Output, BlockBufferedDeliversWhenTheBufferReachesTheBlockSize) {
  struct Case {
    std::size_t first;   // bytes of a first write
    std::size_t second;  // bytes of the write after it
    std::size_t delivered;
  };
  const Case cases[] = {
      {8000, 191, 0},     // one byte short of a block: held
      {8000, 192, 8192},  // exactly a block: delivered at once
      {8000, 193, 8000},  // past a block: what was there goes first, the rest waits
      {8192, 0, 8192},    // a block in one write
      {8191, 1, 8192},    // one byte completes the block
      {0, 8193, 8193},    // a write larger than a block goes out whole
  };
  for (const Case& c : cases) {
    CapturedOutput captured("UTF-8", false);
    captured.out().write(std::string(c.first, 'a'));
    captured.out().write(std::string(c.second, 'b'));
    const std::string all = std::string(c.first, 'a') + std::string(c.second, 'b');
    EXPECT_EQ(captured.delivered(), all.substr(0, c.delivered)) << c.first << "+" << c.second;
    EXPECT_EQ(captured.text(), all) << c.first << "+" << c.second;
  }
}

TEST(Output, LineBufferedDeliversEveryWriteWithALineEnd) {
  CapturedOutput captured("UTF-8", true);
  captured.out().write("no end yet ");
  EXPECT_EQ(captured.delivered(), "");
  captured.out().write("Calculating SHA1: 50%\r");
  EXPECT_EQ(captured.delivered(), "no end yet Calculating SHA1: 50%\r");
  captured.out().write("done\n");
  EXPECT_EQ(captured.delivered(), "no end yet Calculating SHA1: 50%\rdone\n");
}

/// What the non-blocking `fd` holds now.
std::string available(int fd) {
  std::string text;
  std::array<char, 256> block{};
  ssize_t count = 0;
  while ((count = ::read(fd, block.data(), block.size())) > 0) {
    text.append(block.data(), static_cast<std::size_t>(count));
  }
  return text;
}

TEST(Output, IsLineBufferedExactlyWhenItsDescriptorIsATerminal) {
  testing::PseudoTerminal terminal;
  Output to_terminal(terminal.slave());
  to_terminal.write("Calculating SHA1: 0%\r");
  std::string shown;
  EXPECT_TRUE(terminal.read_until(shown, "Calculating SHA1: 0%\r", 1, std::chrono::seconds(10)));
  EXPECT_EQ(shown, "Calculating SHA1: 0%\r");

  const testing::Pipe pipe(O_NONBLOCK);
  Output to_pipe(pipe.writer());
  to_pipe.write("Calculating SHA1: 0%\r");
  EXPECT_EQ(available(pipe.reader()), "");
  to_pipe.flush();
  EXPECT_EQ(available(pipe.reader()), "Calculating SHA1: 0%\r");
}

TEST(Output, ARecordedInterruptFailsEveryWriteUntilItIsTakenWhileAppendsStillGo) {
  CapturedOutput captured("UTF-8", true);
  tovik_record_interrupt(SIGINT);
  EXPECT_THROW(captured.out().write("lost\n"), interrupted);
  EXPECT_THROW(captured.out().write("lost too\n"), interrupted);
  captured.out().append("Usage:   tovik FILENAME\n");
  EXPECT_EQ(captured.delivered(), "");  // appended only: the final flush delivers it
  EXPECT_EQ(captured.text(), "Usage:   tovik FILENAME\n");
  EXPECT_TRUE(take_interrupt());
  captured.out().write("next\n");
  EXPECT_EQ(captured.text(), "Usage:   tovik FILENAME\nnext\n");
}

int error_of_flush(Output& out) {
  try {
    out.flush();
  } catch (const std::system_error& failure) {
    return failure.code().value();
  }
  return 0;
}

TEST(Output, ReportsADeliveryThatFailsAndKeepsWhatDidNotGoOut) {
  ASSERT_NE(std::signal(SIGPIPE, SIG_IGN), SIG_ERR);
  testing::Pipe pipe;
  pipe.close_reader();
  Output to_closed_pipe(pipe.writer(), false, "UTF-8");
  to_closed_pipe.write("report\n");
  EXPECT_EQ(error_of_flush(to_closed_pipe), EPIPE);
  EXPECT_EQ(error_of_flush(to_closed_pipe), EPIPE);  // still there, still undeliverable
  // What is appended after the failure, far beyond a block, waits for the
  // final flush, which alone reports it.
  EXPECT_NO_THROW(to_closed_pipe.append(std::string(20000, 'u')));
  EXPECT_EQ(error_of_flush(to_closed_pipe), EPIPE);
  pipe.close_writer();

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Output to_full_disk(full, true, "UTF-8");
  try {
    to_full_disk.write("report\n");
    ADD_FAILURE() << "a write to /dev/full succeeded";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code().value(), ENOSPC);
  }
  ::close(full);
}

TEST(Output, AfterAFailedDeliveryTheNextFlushDeliversEverythingInOrder) {
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  Output out(descriptor, false, "UTF-8");
  const std::string first(9000, 'a');
  EXPECT_THROW(out.write(first), std::system_error);
  // A write after the failure tries again, fails again, and keeps its bytes.
  EXPECT_THROW(out.write(std::string(200, 'b')), std::system_error);
  out.append("after the failure\n");
  // As if space came free: the same descriptor now takes what it is given.
  const int memory = ::memfd_create("output", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(::dup2(memory, descriptor), descriptor);
  out.flush();
  std::string delivered(first.size() + 1000, '\0');
  const ssize_t count = ::pread(memory, delivered.data(), delivered.size(), 0);
  ::close(memory);
  ::close(descriptor);
  ASSERT_GE(count, 0);
  delivered.resize(static_cast<std::size_t>(count));
  EXPECT_EQ(delivered, first + std::string(200, 'b') + "after the failure\n");
}

/// A file-size limit on this process, with SIGXFSZ ignored, so that a write
/// past it is cut short and the one after fails with EFBIG. The limit and the
/// signal's action are put back when the owner goes away.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_action_(std::signal(SIGXFSZ, SIG_IGN)) {
    if (previous_action_ == SIG_ERR || ::getrlimit(RLIMIT_FSIZE, &saved_) != 0) {
      throw std::system_error(errno, std::generic_category(), "file size limit");
    }
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
      throw std::system_error(errno, std::generic_category(), "setrlimit");
    }
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    lift();
    // Nothing is left to do about a failure while the test is going away.
    static_cast<void>(std::signal(SIGXFSZ, previous_action_));
  }

  /// Puts the previous limit back, as if space came free.
  void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  void (*previous_action_)(int);
  rlimit saved_{};
};

int error_of_write(Output& out, std::string_view bytes) {
  try {
    out.write(bytes);
  } catch (const std::system_error& failure) {
    return failure.code().value();
  }
  return 0;
}

TEST(Output, APartOfADeliveryThatWentOutBeforeItFailedGoesOutOnce) {
  struct Case {
    const char* name;
    rlim_t limit;
    std::vector<std::string> writes;  // the last one fails, unless the flush after them does
    std::string arrives;              // after the limit is lifted and the output flushed
    bool line_buffered;
    bool flush_fails = false;
  };
  const std::string block(9000, 'a');
  const std::string report_line = "   Package Type : PS3 (Retail)\n";
  const std::string below_a_block(4000, 'r');
  const Case cases[] = {
      // The delivery of one write larger than a block is cut at 4096 bytes.
      {"block_in_one_write", 4096, {block}, block, false},
      // The write that would overfill the buffer first delivers what is there,
      // and fails when that is cut; its own bytes stay, as a failed write's
      // always do.
      {"before_overfilling",
       100,
       {std::string(8000, 'a'), std::string(500, 'b')},
       std::string(8000, 'a') + std::string(500, 'b'),
       false},
      // Line-buffered, one line is cut after 10 bytes.
      {"line", 10, {report_line}, report_line, true},
      {"second_line", 40, {report_line, report_line}, report_line + report_line, true},
      // Nothing is due before the final flush, which is cut after 50 bytes.
      {"final_flush", 50, {report_line, below_a_block}, report_line + below_a_block, false, true},
  };
  const std::string usage = "Usage:   tovik FILENAME\n";
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.path("report");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      FileSizeLimit limit(c.limit);
      Output out(fd, c.line_buffered, "UTF-8");
      const std::size_t held = c.flush_fails ? c.writes.size() : c.writes.size() - 1;
      for (std::size_t i = 0; i < held; ++i) {
        out.write(c.writes[i]);
      }
      EXPECT_EQ(c.flush_fails ? error_of_flush(out) : error_of_write(out, c.writes.back()), EFBIG) << c.name;
      EXPECT_EQ(read_file(path).size(), c.limit) << c.name;
      // What follows a failure waits for the final flush, which fails again
      // while the limit holds, without sending anything twice.
      out.append(usage);
      EXPECT_EQ(error_of_flush(out), EFBIG) << c.name;
      limit.lift();
      out.flush();
    }
    ::close(fd);
    EXPECT_EQ(read_file(path), c.arrives + usage) << c.name;
  }
}

TEST(Output, WaitsOutANonBlockingDescriptorThatIsFull) {
  testing::Pipe pipe(O_NONBLOCK);
  const std::string report(1 << 20, 'r');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    const int flags = ::fcntl(pipe.reader(), F_GETFL);
    ::fcntl(pipe.reader(), F_SETFL, flags & ~O_NONBLOCK);
    std::array<char, 4096> block{};
    ssize_t count = 0;
    while ((count = ::read(pipe.reader(), block.data(), block.size())) > 0) {
      received.append(block.data(), static_cast<std::size_t>(count));
    }
  });
  {
    Output out(pipe.writer(), false, "UTF-8");
    out.write(report);
    out.flush();
  }
  pipe.close_writer();
  reader.join();
  EXPECT_EQ(received, report);
}

/// A pipe whose reader has stalled with the pipe full: its write end takes
/// nothing. Both ends are closed when the owner goes away.
class FullPipe {
 public:
  /// A pipe whose write end is `nonblocking` or not; its read end blocks.
  explicit FullPipe(bool nonblocking) {
    if (::pipe2(ends_.data(), O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const int flags = ::fcntl(ends_[1], F_GETFL);
    ::fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string page(4096, 'f');
    for (ssize_t count = 0; (count = ::write(ends_[1], page.data(), page.size())) > 0;) {
      filler_.append(page.data(), static_cast<std::size_t>(count));
    }
    ::fcntl(ends_[1], F_SETFL, nonblocking ? flags | O_NONBLOCK : flags);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
  ~FullPipe() {
    ::close(ends_[0]);
    close_writer();
  }

  [[nodiscard]] int reader() const { return ends_[0]; }
  [[nodiscard]] int writer() const { return ends_[1]; }
  /// What fills it.
  [[nodiscard]] const std::string& filler() const { return filler_; }

  /// Closes the write end, so that the reader meets the end of what it holds.
  void close_writer() {
    if (ends_[1] >= 0) {
      ::close(ends_[1]);
      ends_[1] = -1;
    }
  }

 private:
  std::array<int, 2> ends_{-1, -1};
  std::string filler_;
};

/// SIGINT taken over as the tool takes it over, for the life of the owner;
/// then given back, with any interrupt it recorded taken.
class RecordedInterrupts {
 public:
  RecordedInterrupts() { record_interrupts(); }
  RecordedInterrupts(const RecordedInterrupts&) = delete;
  RecordedInterrupts& operator=(const RecordedInterrupts&) = delete;
  ~RecordedInterrupts() {
    static_cast<void>(take_interrupt());
    die_if_interrupted();  // gives SIGINT its default action back
  }
};

/// Should a write into a pipe wait for ever, reads the pipe at `reader` on
/// after 5 s until the write has returned, so that the test fails instead of
/// hanging. What it reads is lost.
class Rescue {
 public:
  explicit Rescue(int reader)
      : thread_([this, reader] {
          const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!returned_ && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          for (std::array<char, 65536> block{}; !returned_;) {
            pollfd readable{.fd = reader, .events = POLLIN, .revents = 0};
            // What it reads, and whether the read fails, does not matter:
            // the loop polls again.
            if (::poll(&readable, 1, 10) > 0 && ::read(reader, block.data(), block.size()) < 0) {
              continue;
            }
          }
        }) {}
  Rescue(const Rescue&) = delete;
  Rescue& operator=(const Rescue&) = delete;
  ~Rescue() { end(); }

  /// Called once the write has returned.
  void end() {
    returned_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

std::string numbered_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  return text;
}

TEST(WriteOut, AfterASigintGivesUpOnAnOutputThatTakesNothingWithinTheGrace) {
  using std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool nonblocking;
    bool comes_while_waiting;  // else recorded before the write
  };
  const Case cases[] = {
      {"blocking pipe, SIGINT during the blocked write", false, true},
      {"non-blocking pipe, SIGINT during the wait for room", true, true},
      {"blocking pipe, SIGINT recorded before", false, false},
      {"non-blocking pipe, SIGINT recorded before", true, false},
  };
  const std::string text = numbered_lines(10000);
  for (const Case& c : cases) {
    FullPipe pipe(c.nonblocking);
    const RecordedInterrupts interrupts;
    std::atomic<steady_clock::rep> signalled{steady_clock::now().time_since_epoch().count()};
    std::thread signaller;
    if (c.comes_while_waiting) {
      signaller = std::thread([&signalled, blocked = ::pthread_self()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        signalled = steady_clock::now().time_since_epoch().count();
        ::pthread_kill(blocked, SIGINT);
      });
    } else {
      tovik_record_interrupt(SIGINT);
    }
    Rescue rescue(pipe.reader());
    std::string_view rest(text);
    write_out(pipe.writer(), rest);
    const auto ended = steady_clock::now().time_since_epoch().count();
    rescue.end();
    if (signaller.joinable()) {
      signaller.join();
    }
    const std::chrono::nanoseconds took(ended - signalled.load());
    EXPECT_LT(took, std::chrono::seconds(1)) << c.name;
    EXPECT_GE(took, INTERRUPT_GRACE - std::chrono::milliseconds(10)) << c.name << ": no grace";
    EXPECT_TRUE(interrupt_recorded()) << c.name;
    // Nothing went out, and nothing is lost: what the rescue read aside, the
    // pipe holds its filler, and `rest` all that was to be written.
    EXPECT_EQ(rest.size(), text.size()) << c.name;
  }
}

TEST(WriteOut, AfterASigintAReaderThatReadsOnWithinTheGraceGetsEverythingOnce) {
  struct Case {
    const char* name;
    bool nonblocking;
    bool second_sigint;  // while the write waits for the reader
  };
  const Case cases[] = {
      {"blocking pipe", false, false},
      {"non-blocking pipe", true, false},
      // A second Ctrl-C cuts the wait short, not the grace.
      {"blocking pipe, a second SIGINT", false, true},
      {"non-blocking pipe, a second SIGINT", true, true},
  };
  const std::string text = numbered_lines(20000);  // more than a pipe holds
  for (const Case& c : cases) {
    FullPipe pipe(c.nonblocking);
    const RecordedInterrupts interrupts;
    tovik_record_interrupt(SIGINT);
    std::thread signaller;
    if (c.second_sigint) {
      signaller = std::thread([blocked = ::pthread_self()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(blocked, SIGINT);
      });
    }
    const std::size_t expected = pipe.filler().size() + text.size();
    std::string received;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::array<char, 4096> block{};
      while (received.size() < expected) {
        const ssize_t count = ::read(pipe.reader(), block.data(), block.size());
        if (count <= 0) {
          return;
        }
        received.append(block.data(), static_cast<std::size_t>(count));
      }
    });
    std::string_view rest(text);
    write_out(pipe.writer(), rest);
    pipe.close_writer();
    reader.join();
    if (signaller.joinable()) {
      signaller.join();
    }
    EXPECT_TRUE(rest.empty()) << c.name << ": " << rest.size() << " bytes left";
    EXPECT_TRUE(take_interrupt()) << c.name;
    EXPECT_TRUE(received == pipe.filler() + text) << c.name << ": " << received.size() << " bytes";
  }
}

// A pipe that poll() finds writable takes PIPE_BUF bytes without blocking,
// but not necessarily more: after a SIGINT, a reader that made room for one
// page and stalled again holds the output no longer than the grace.
TEST(WriteOut, AfterASigintAReaderThatTookOnePageThenStalledHoldsTheWriteForTheGraceAtMost) {
  using std::chrono::steady_clock;
  const std::string text = numbered_lines(10000);
  FullPipe pipe(false);
  std::array<char, 4096> page{};
  ASSERT_EQ(::read(pipe.reader(), page.data(), page.size()), 4096);
  const RecordedInterrupts interrupts;
  tovik_record_interrupt(SIGINT);
  const auto signalled = steady_clock::now();
  Rescue rescue(pipe.reader());
  std::string_view rest(text);
  write_out(pipe.writer(), rest);
  const auto took = steady_clock::now() - signalled;
  rescue.end();
  EXPECT_LT(took, std::chrono::seconds(1));
  // The page of room went out, and nothing else: what a stalled reader did
  // not make room for stays for whoever reads on.
  EXPECT_EQ(text.size() - rest.size(), 4096U);
}

}  // namespace
}  // namespace tovik
