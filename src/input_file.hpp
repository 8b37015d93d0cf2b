#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovik {

/// A package file open for reading only. The descriptor is closed when the
/// owner goes away, on every path; close() reports a failing close.
class InputFile {
 public:
  /// Opens `path` read-only, without waiting for a FIFO's writer. Throws
  /// std::system_error when it cannot be opened, with EISDIR when it names a
  /// directory and with ESPIPE when it names a FIFO or a socket.
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  /// Reads until `buffer` is full or the file ends; returns the count read.
  /// Short reads from the system are repeated. Throws std::system_error.
  std::size_t read_up_to(std::span<std::uint8_t> buffer);

  /// Positions the file `distance` bytes before its end. Throws
  /// std::system_error when the system refuses (a file that is too short, a
  /// pipe).
  void seek_before_end(std::int64_t distance);

  /// Whether the page that holds byte `offset` is in the page cache, or on
  /// its way there; nothing when the kernel cannot tell. Asks cachestat(2)
  /// (Linux 6.5 and later). Where that fails (an older kernel, a sandbox
  /// that refuses the call, another user's file), asks from then on without
  /// it: a page inside the kernel's own read-ahead of the next read, as the
  /// device's read_ahead_kb in sysfs sets it, is on its way; past it, a
  /// one-byte preadv2(RWF_NOWAIT) says whether the page is there, and
  /// starts reading it when it is not. Nothing when sysfs does not show the
  /// device's read-ahead or preadv2 fails otherwise. Never waits for the
  /// device, and moves nothing the reads see.
  std::optional<bool> is_cached(std::int64_t offset);

  /// Asks the kernel to start reading `length` bytes from `offset` into the
  /// page cache, without waiting for them. False when it refuses.
  bool advise_will_need(std::int64_t offset, std::int64_t length);

  /// Closes the file; an interrupted close has closed it too. Throws
  /// std::system_error when the close fails otherwise.
  void close();

 private:
  std::optional<bool> is_cached_without_cachestat(std::int64_t offset) const;

  int fd_;
  dev_t device_ = 0;           ///< of the file system that holds the file
  std::int64_t position_ = 0;  ///< where the next read starts
  bool cachestat_failed_ = false;
  /// The kernel's read-ahead for the file, in bytes: once cachestat failed,
  /// and nothing where sysfs does not show it.
  std::optional<std::int64_t> kernel_read_ahead_;
};

/// Size in bytes of the file that `path` names, following symbolic links.
/// Throws std::system_error.
std::int64_t file_size_of(const std::string& path);

}  // namespace tovik
