#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace tovik {

/// A package file open for reading only. The descriptor is closed when the
/// owner goes away, on every path; close() reports a failing close.
class InputFile {
 public:
  /// Opens `path` read-only, without waiting for a FIFO's writer. Throws
  /// std::system_error when it cannot be opened, with EISDIR when it names a
  /// directory, with ESPIPE when it names a FIFO or a socket and with
  /// ENOTSUP when it names a block device.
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

  /// Asks the kernel to start reading `length` bytes from `offset` into the
  /// page cache, without waiting for them. False when it refuses.
  bool advise_will_need(std::int64_t offset, std::int64_t length);

  /// Closes the file, once: a close that is interrupted or fails has
  /// released the descriptor all the same. Throws std::system_error when
  /// the close fails otherwise than interrupted.
  void close();

  /// The descriptor, for calls that leave the position and what the reads
  /// see as they are (PageCacheProbe's); -1 once closed.
  [[nodiscard]] int descriptor() const { return fd_; }

  /// The device of the file system that holds the file.
  [[nodiscard]] dev_t device() const { return device_; }

  /// Where the next read starts.
  [[nodiscard]] std::int64_t position() const { return position_; }

 private:
  int fd_;
  dev_t device_ = 0;
  std::int64_t position_ = 0;
};

/// Size in bytes of the file that `path` names, following symbolic links.
/// Throws std::system_error.
std::int64_t file_size_of(const std::string& path);

}  // namespace tovik
