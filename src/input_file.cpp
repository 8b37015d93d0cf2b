#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "failures.hpp"

namespace tovik {

// Packages reach tens of GiB, and files can be dated after January 2038: on a
// 32-bit system the build asks for 64-bit offsets and times (CMakeLists.txt).
static_assert(sizeof(off_t) == 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "time_t must have 64 bits: build with _TIME_BITS=64");

namespace {

/// Fails unless `fd` can be read as a package: not a directory (which Linux
/// opens read-only without complaint), not a pipe or socket, whose end
/// cannot be positioned and whose reads could wait for ever on a writer, and
/// not a block device.
/// Returns the device of the file system that holds it.
dev_t check_readable_as_package(int fd) {
  struct stat status = {};
  if (::fstat(fd, &status) != 0) {
    throw_system_error("fstat");
  }
  if (S_ISDIR(status.st_mode)) {
    throw_system_error("open", EISDIR);
  }
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    throw_system_error("open", ESPIPE);
  }
  // A block device's status gives no size, and its bytes end where its
  // sectors do, not where a package written to it ends: its last 32 bytes
  // are not the package's tail.
  if (S_ISBLK(status.st_mode)) {
    throw_system_error("open", ENOTSUP);
  }
  // O_NONBLOCK was only there to keep the open of a FIFO from waiting for a
  // writer; a device is read the way every other program reads it.
  if (!S_ISREG(status.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      throw_system_error("fcntl");
    }
  }
  return status.st_dev;
}

}  // namespace

// O_NOCTTY: a terminal named as the package does not become the controlling
// terminal of a tool started without one (by a daemon, cron or setsid).
InputFile::InputFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
  if (fd_ < 0) {
    throw_system_error("open");
  }
  try {
    device_ = check_readable_as_package(fd_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) {
    // Only reached on a failing path, where the failure already on its way
    // matters more than a close error on a descriptor that was only read.
    ::close(fd_);
  }
}

std::size_t InputFile::read_up_to(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t count = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_system_error("read");
    }
    if (count == 0) {
      break;
    }
    filled += static_cast<std::size_t>(count);
    position_ += count;
  }
  return filled;
}

void InputFile::seek_before_end(std::int64_t distance) {
  const off_t position = ::lseek(fd_, static_cast<off_t>(-distance), SEEK_END);
  if (position < 0) {
    throw_system_error("lseek");
  }
  position_ = position;
}

bool InputFile::advise_will_need(std::int64_t offset, std::int64_t length) {
  // posix_fadvise() returns its error rather than setting errno.
  return ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED) ==
         0;
}

void InputFile::close() {
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor whatever close() answers, so it is never
  // closed again: a second close could close a descriptor opened meanwhile.
  // An interrupted close of a descriptor that was only read lost nothing.
  if (::close(fd) != 0 && errno != EINTR) {
    throw_system_error("close");
  }
}

std::int64_t file_size_of(const std::string& path) {
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    throw_system_error("stat");
  }
  return static_cast<std::int64_t>(status.st_size);
}

}  // namespace tovik
