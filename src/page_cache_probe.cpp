#include "page_cache_probe.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <span>
#include <string>
#include <system_error>

namespace tovik {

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

/// A sysfs file open for reading, closed when its owner goes away.
class SysfsFile {
 public:
  explicit SysfsFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  SysfsFile(const SysfsFile&) = delete;
  SysfsFile& operator=(const SysfsFile&) = delete;
  // Only reached when close() was not: a read-only descriptor has nothing to lose.
  ~SysfsFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  /// Reads once into `text`, repeating an interrupted read; returns the
  /// count read, or -1 when the read fails.
  ssize_t read_into(std::span<char> text) const {
    ssize_t count = 0;
    do {
      count = ::read(fd_, text.data(), text.size());
    } while (count < 0 && errno == EINTR);
    return count;
  }

  /// Closes it; false when the close fails otherwise than interrupted (which
  /// closes it too).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

/// The number that `text` holds; nothing when it holds none.
std::optional<std::int64_t> number_in(std::span<const char> text) {
  std::int64_t number = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) {
    return std::nullopt;
  }
  return number;
}

/// The number in the sysfs file `path`; nothing when it cannot be read.
std::optional<std::int64_t> number_in_file(const std::string& path) {
  SysfsFile file(path);
  if (!file.is_open()) {
    return std::nullopt;
  }
  std::array<char, 32> text{};
  const ssize_t count = file.read_into(text);
  const bool closed = file.close();
  if (count <= 0 || !closed) {
    return std::nullopt;
  }
  return number_in(std::span(text).first(static_cast<std::size_t>(count)));
}

/// The kernel's read-ahead for files on `device`, in bytes, as sysfs shows
/// it: the device's own (a whole disk's, a network or FUSE file system's),
/// or else that of the disk that holds it (a partition).
std::optional<std::int64_t> read_ahead_of(dev_t device) {
  const std::string name = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const std::string& path :
       {"/sys/class/bdi/" + name + "/read_ahead_kb", "/sys/dev/block/" + name + "/../queue/read_ahead_kb"}) {
    if (const std::optional<std::int64_t> kib = number_in_file(path)) {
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
  std::array<char, 1> byte{};
  const iovec one_byte{byte.data(), byte.size()};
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

std::optional<bool> PageCacheProbe::is_cached(std::int64_t offset) {
  if (!cachestat_failed_) {
    if (const std::optional<bool> cached = cachestat_answer(file_.descriptor(), offset)) {
      return cached;
    }
    // Refused or failed, it is not asked again.
    cachestat_failed_ = true;
    kernel_read_ahead_ = read_ahead_of(file_.device());
  }
  return is_cached_without_cachestat(offset);
}

std::optional<bool> PageCacheProbe::is_cached_without_cachestat(std::int64_t offset) const {
  if (!kernel_read_ahead_) {
    return std::nullopt;
  }
  // A sequential reader keeps the kernel's read-ahead requested that far
  // ahead of it, and preadv2 would call a page still on its way missing.
  if (offset - file_.position() < *kernel_read_ahead_) {
    return true;
  }
  return page_is_there(file_.descriptor(), offset);
}

}  // namespace tovik
