#include "output.hpp"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>

#include "failures.hpp"
#include "interrupt.hpp"

namespace tovik {

namespace {

// The size in which block-buffered output goes out, as stdio does it.
constexpr std::size_t BLOCK_BUFFER_SIZE = 8192;

/// Waits until `fd` takes writes, at most `timeout_ms` (-1: no limit).
/// Returns whether it does; false also when a signal cut the wait short.
/// Throws std::system_error when poll() fails.
bool poll_writable(int fd, int timeout_ms) {
  pollfd request{.fd = fd, .events = POLLOUT, .revents = 0};
  const int ready = ::poll(&request, 1, timeout_ms);
  if (ready < 0 && errno != EINTR) {
    throw_system_error("poll");
  }
  // An error or hang-up on `fd` counts as writable: the write says which.
  return ready > 0;
}

}  // namespace

void write_out(int fd, std::string_view& rest) {
  while (!rest.empty()) {
    std::size_t size = rest.size();
    if (interrupt_recorded()) {
      const auto left = static_cast<int>(interrupt_grace_left().count());
      if (!poll_writable(fd, left)) {
        if (left == 0) {
          return;
        }
        continue;  // a second SIGINT cut the wait short, or the grace ran out meanwhile
      }
      size = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t count = ::write(fd, rest.data(), size);
    if (count > 0) {
      rest.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    // A write that takes nothing would be repeated for ever; a device that
    // takes nothing is as good as full.
    const int error = count == 0 ? ENOSPC : errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // A signal that cuts this wait short sends the loop round again, where
      // a recorded SIGINT bounds the next wait.
      if (!interrupt_recorded()) {
        poll_writable(fd, -1);
      }
    } else if (error != EINTR) {
      throw_system_error("write", error);
    }
  }
}

Output::Output(int fd) : fd_(fd), line_buffered_(::isatty(fd) == 1) {}

Output::Output(int fd, bool line_buffered, std::string codeset)
    : fd_(fd), line_buffered_(line_buffered), codeset_(std::move(codeset)) {}

const std::string& Output::character_set() {
  if (!codeset_) {
    // A locale that fails to load fails here and leaves "C" in place.
    static_cast<void>(std::setlocale(LC_CTYPE, ""));
    codeset_ = ::nl_langinfo(CODESET);
  }
  return *codeset_;
}

void Output::write(std::string_view bytes) {
  if (interrupt_recorded()) {
    throw interrupted();
  }
  const std::size_t held = buffer_.size();
  buffer_.append(bytes);
  if (!line_buffered_ && buffer_.size() > BLOCK_BUFFER_SIZE) {
    deliver(held);
  }
  const bool due = line_buffered_ ? bytes.find_first_of("\n\r") != std::string_view::npos
                                  : buffer_.size() >= BLOCK_BUFFER_SIZE;
  if (due) {
    deliver(buffer_.size());
  }
}

void Output::append(std::string_view bytes) { buffer_.append(bytes); }

void Output::flush() { deliver(buffer_.size()); }

void Output::deliver(std::size_t count) {
  std::string_view rest = std::string_view(buffer_).substr(0, count);
  try {
    write_out(fd_, rest);
  } catch (...) {
    buffer_.erase(0, count - rest.size());
    throw;
  }
  buffer_.erase(0, count - rest.size());
}

}  // namespace tovik
