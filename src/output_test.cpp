#include "output.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <system_error>
#include <thread>

#include "failures.hpp"
#include "test_support.hpp"

namespace tovik {
namespace {

using testing::CapturedOutput;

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

  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK), 0);
  Output to_pipe(ends[1]);
  to_pipe.write("Calculating SHA1: 0%\r");
  EXPECT_EQ(available(ends[0]), "");
  to_pipe.flush();
  EXPECT_EQ(available(ends[0]), "Calculating SHA1: 0%\r");
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(Output, EncodesPackageTextIntoTheLocaleCharacterSet) {
  struct Case {
    const char* codeset;
    std::string utf8;
    std::string encoded;  // empty: the text cannot be represented
  };
  const Case cases[] = {
      {"UTF-8", "UP0001-\xC3\xA9\xE2\x82\xAC", "UP0001-\xC3\xA9\xE2\x82\xAC"},
      {"ANSI_X3.4-1968", std::string("UP0001\0\0", 8), std::string("UP0001\0\0", 8)},
      {"ANSI_X3.4-1968", "UP0001-\xC3\xA9", ""},
      {"ISO-8859-1", "UP0001-\xC3\xA9", "UP0001-\xE9"},
      {"ISO-8859-1", "UP0001-\xE2\x82\xAC", ""},
  };
  for (const Case& c : cases) {
    CapturedOutput captured(c.codeset);
    if (c.encoded.empty()) {
      try {
        static_cast<void>(captured.out().encode_package_text(c.utf8));
        ADD_FAILURE() << c.codeset << " took " << c.utf8;
      } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), EILSEQ) << c.codeset;
      }
    } else {
      EXPECT_EQ(captured.out().encode_package_text(c.utf8), c.encoded) << c.codeset;
    }
  }
}

TEST(Output, AnUnknownCharacterSetIsAFailureOfTheWrite) {
  CapturedOutput captured("NO-SUCH-CHARSET");
  EXPECT_THROW(static_cast<void>(captured.out().encode_package_text("UP0001")), std::system_error);
}

TEST(Output, ARecordedInterruptFailsTheNextWriteOnly) {
  CapturedOutput captured("UTF-8", true);
  tovik_record_interrupt(SIGINT);
  EXPECT_THROW(captured.out().write("lost\n"), interrupted);
  captured.out().write("Usage:   tovik FILENAME\n");
  EXPECT_EQ(captured.text(), "Usage:   tovik FILENAME\n");
}

TEST(Output, AWriteDespiteAnInterruptLeavesItRecorded) {
  CapturedOutput captured("UTF-8", true);
  tovik_record_interrupt(SIGINT);
  captured.out().write_despite_interrupt("Usage:   tovik FILENAME\n");
  EXPECT_EQ(captured.delivered(), "Usage:   tovik FILENAME\n");
  EXPECT_TRUE(take_interrupt());
  EXPECT_FALSE(take_interrupt());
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
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  ::close(ends[0]);
  Output to_closed_pipe(ends[1], false, "UTF-8");
  to_closed_pipe.write("report\n");
  EXPECT_EQ(error_of_flush(to_closed_pipe), EPIPE);
  EXPECT_EQ(error_of_flush(to_closed_pipe), EPIPE);  // still there, still undeliverable
  // A write past the failure, far beyond a block, is held for the final flush
  // instead of failing a second time.
  EXPECT_NO_THROW(to_closed_pipe.write(std::string(20000, 'u')));
  EXPECT_EQ(error_of_flush(to_closed_pipe), EPIPE);
  ::close(ends[1]);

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
  out.write("after the failure\n");
  // As if space came free: the same descriptor now takes what it is given.
  const int memory = ::memfd_create("output", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(::dup2(memory, descriptor), descriptor);
  out.flush();
  std::string delivered(first.size() + 100, '\0');
  const ssize_t count = ::pread(memory, delivered.data(), delivered.size(), 0);
  ::close(memory);
  ::close(descriptor);
  ASSERT_GE(count, 0);
  delivered.resize(static_cast<std::size_t>(count));
  EXPECT_EQ(delivered, first + "after the failure\n");
}

TEST(Output, WaitsOutANonBlockingDescriptorThatIsFull) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK), 0);
  const std::string report(1 << 20, 'r');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    const int flags = ::fcntl(ends[0], F_GETFL);
    ::fcntl(ends[0], F_SETFL, flags & ~O_NONBLOCK);
    std::array<char, 4096> block{};
    ssize_t count = 0;
    while ((count = ::read(ends[0], block.data(), block.size())) > 0) {
      received.append(block.data(), static_cast<std::size_t>(count));
    }
  });
  {
    Output out(ends[1], false, "UTF-8");
    out.write(report);
    out.flush();
  }
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(received, report);
}

}  // namespace
}  // namespace tovik
