#include "output.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "failures.hpp"

namespace {

volatile std::sig_atomic_t interrupt_recorded = 0;

// The size in which block-buffered output goes out, as stdio does it.
constexpr std::size_t BLOCK_BUFFER_SIZE = 8192;

void throw_recorded_interrupt() {
  if (tovik::take_interrupt()) {
    throw tovik::interrupted();
  }
}

/// An iconv conversion descriptor, closed on every path.
class Conversion {
 public:
  Conversion(const char* to, const char* from) : descriptor_(::iconv_open(to, from)) {
    if (descriptor_ == reinterpret_cast<iconv_t>(-1)) {  // NOLINT: iconv's own error value
      tovik::throw_system_error("iconv_open");
    }
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  // Closing a conversion descriptor frees memory and has no failure to act on.
  ~Conversion() { ::iconv_close(descriptor_); }

  /// Converts `input` whole; a character without a representation, or one
  /// that iconv could only approximate, fails with EILSEQ.
  std::string convert(std::string_view input) {
    std::string result(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());  // NOLINT: iconv's interface is not const
    std::size_t in_left = input.size();
    char* out = result.data();
    std::size_t out_left = result.size();
    std::size_t inexact = ::iconv(descriptor_, &in, &in_left, &out, &out_left);
    if (inexact != static_cast<std::size_t>(-1)) {
      inexact = ::iconv(descriptor_, nullptr, nullptr, &out, &out_left);
    }
    if (inexact == static_cast<std::size_t>(-1)) {
      tovik::throw_system_error("iconv");
    }
    if (inexact != 0) {
      tovik::throw_system_error("iconv", EILSEQ);
    }
    result.resize(result.size() - out_left);
    return result;
  }

 private:
  iconv_t descriptor_;
};

void wait_until_writable(int fd) {
  pollfd request{.fd = fd, .events = POLLOUT, .revents = 0};
  while (::poll(&request, 1, -1) < 0) {
    if (errno != EINTR) {
      tovik::throw_system_error("poll");
    }
  }
}

/// Writes a start of `bytes` to `fd`; returns how many went out. Interrupted
/// writes are repeated, and a full non-blocking descriptor is waited for.
/// Throws std::system_error.
std::size_t write_some(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      wait_until_writable(fd);
    } else if (error != EINTR) {
      tovik::throw_system_error("write", error);
    }
  }
}

}  // namespace

extern "C" void tovik_record_interrupt(int /*signal_number*/) { interrupt_recorded = 1; }

namespace tovik {

bool take_interrupt() {
  if (interrupt_recorded == 0) {
    return false;
  }
  interrupt_recorded = 0;
  return true;
}

Output::Output(int fd) : Output(fd, ::isatty(fd) == 1, ::nl_langinfo(CODESET)) {}

Output::Output(int fd, bool line_buffered, std::string codeset)
    : fd_(fd), line_buffered_(line_buffered), codeset_(std::move(codeset)) {}

std::string Output::encode_package_text(std::string_view utf8) const {
  Conversion conversion(codeset_.c_str(), "UTF-8");
  return conversion.convert(utf8);
}

void Output::write(std::string_view bytes) {
  throw_recorded_interrupt();
  write_despite_interrupt(bytes);
}

void Output::write_despite_interrupt(std::string_view bytes) {
  if (delivery_failed_) {
    // The failure has been thrown once already; what follows it (the usage
    // line) waits for flush(), which tries again and reports what it meets.
    buffer_.append(bytes);
    return;
  }
  if (!line_buffered_ && buffer_.size() + bytes.size() > BLOCK_BUFFER_SIZE) {
    deliver();
  }
  buffer_.append(bytes);
  const bool due = line_buffered_ ? bytes.find_first_of("\n\r") != std::string_view::npos
                                  : buffer_.size() >= BLOCK_BUFFER_SIZE;
  if (due) {
    deliver();
  }
}

void Output::flush() { deliver(); }

void Output::deliver() {
  std::size_t delivered = 0;
  try {
    while (delivered < buffer_.size()) {
      delivered += write_some(fd_, std::string_view(buffer_).substr(delivered));
    }
  } catch (...) {
    // Whatever failed, what went out must not go out again, and the failure
    // is reported once.
    buffer_.erase(0, delivered);
    delivery_failed_ = true;
    throw;
  }
  buffer_.clear();
  delivery_failed_ = false;
}

}  // namespace tovik
