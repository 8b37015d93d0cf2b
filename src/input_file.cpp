#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "failures.hpp"

namespace tovik {

// Packages reach tens of GiB, and files can be dated after January 2038: on a
// 32-bit system the build asks for 64-bit offsets and times (CMakeLists.txt).
static_assert(sizeof(off_t) == 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "time_t must have 64 bits: build with _TIME_BITS=64");

namespace {

// cachestat(2), which the C library does not wrap yet. Headers older than
// Linux 6.5 lack its number, which is 451 wherever the kernel numbers its
// calls from the common table; where it numbers them its own way (alpha,
// MIPS), the page cache is asked without it.
#if defined(__NR_cachestat)
constexpr std::optional<long> CACHESTAT = __NR_cachestat;
#elif defined(__alpha__) || defined(__mips__)
constexpr std::optional<long> CACHESTAT = std::nullopt;
#else
constexpr std::optional<long> CACHESTAT = 451;
#endif

struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};

struct Cachestat {
  std::uint64_t cached_pages;
  std::uint64_t dirty_pages;
  std::uint64_t writeback_pages;
  std::uint64_t evicted_pages;
  std::uint64_t recently_evicted_pages;
};

/// Fails unless `fd` can be read as a package: not a directory (which Linux
/// opens read-only without complaint), and not a pipe or socket, whose end
/// cannot be positioned and whose reads could wait for ever on a writer.
/// Returns the device of the file system that holds it.
dev_t check_readable_as_package(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw_system_error("fstat");
  }
  if (S_ISDIR(status.st_mode)) {
    throw_system_error("open", EISDIR);
  }
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    throw_system_error("open", ESPIPE);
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

/// cachestat(2)'s answer for the page that holds `offset`; nothing when the
/// call fails.
std::optional<bool> cachestat_answer(int fd, std::int64_t offset) {
  if (!CACHESTAT) {
    return std::nullopt;
  }
  const CachestatRange page{static_cast<std::uint64_t>(offset), 1};
  Cachestat counts{};
  if (::syscall(*CACHESTAT, fd, &page, &counts, 0) != 0) {
    return std::nullopt;
  }
  return counts.cached_pages > 0;
}

/// The number in the sysfs file `path`; nothing when it cannot be read.
std::optional<std::int64_t> number_in(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::array<char, 32> text{};
  ssize_t count = 0;
  do {
    count = ::read(fd, text.data(), text.size());
  } while (count < 0 && errno == EINTR);
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  std::int64_t number = 0;
  if (count <= 0 || !closed || std::from_chars(text.data(), text.data() + count, number).ec != std::errc()) {
    return std::nullopt;
  }
  return number;
}

/// The kernel's read-ahead for files on `device`, in bytes, as sysfs shows
/// it: the device's own (a whole disk's, a network or FUSE file system's),
/// or else that of the disk that holds it (a partition).
std::optional<std::int64_t> read_ahead_of(dev_t device) {
  const std::string name = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const std::string& path :
       {"/sys/class/bdi/" + name + "/read_ahead_kb", "/sys/dev/block/" + name + "/../queue/read_ahead_kb"}) {
    if (const std::optional<std::int64_t> kib = number_in(path)) {
      return *kib * 1024;
    }
  }
  return std::nullopt;
}

/// Whether the page that holds `offset` is in the page cache, from a
/// one-byte read that does not wait for the device; nothing when the read
/// fails otherwise (before Linux 4.14, a file system that cannot read so).
/// A page that is not there is started on its way.
std::optional<bool> page_is_there(int fd, std::int64_t offset) {
  char byte = 0;
  const iovec one_byte{&byte, 1};
  // Past the end of the file it reads nothing, and there is nothing to read ahead.
  if (::preadv2(fd, &one_byte, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0) {
    return true;
  }
  if (errno == EAGAIN) {
    return false;
  }
  return std::nullopt;
}

}  // namespace

InputFile::InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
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

std::optional<bool> InputFile::is_cached(std::int64_t offset) {
  if (!cachestat_failed_) {
    if (const std::optional<bool> cached = cachestat_answer(fd_, offset)) {
      return cached;
    }
    // Refused or failed, it is not asked again.
    cachestat_failed_ = true;
    kernel_read_ahead_ = read_ahead_of(device_);
  }
  return is_cached_without_cachestat(offset);
}

std::optional<bool> InputFile::is_cached_without_cachestat(std::int64_t offset) const {
  if (!kernel_read_ahead_) {
    return std::nullopt;
  }
  // A sequential reader keeps the kernel's read-ahead requested that far
  // ahead of it, and preadv2 would call a page still on its way missing.
  if (offset - position_ < *kernel_read_ahead_) {
    return true;
  }
  return page_is_there(fd_, offset);
}

bool InputFile::advise_will_need(std::int64_t offset, std::int64_t length) {
  // posix_fadvise() returns its error rather than setting errno.
  return ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED) ==
         0;
}

void InputFile::close() {
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close() is interrupted, and a
  // descriptor that was only read has nothing left to lose; a second close
  // could close a descriptor opened meanwhile.
  if (::close(fd) != 0 && errno != EINTR) {
    throw_system_error("close");
  }
}

std::int64_t file_size_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw_system_error("stat");
  }
  return static_cast<std::int64_t>(status.st_size);
}

}  // namespace tovik
