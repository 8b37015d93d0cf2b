#pragma once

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
  /// its way there; nothing when the kernel cannot tell (before Linux 6.5).
  /// Only asks: nothing is read.
  std::optional<bool> is_cached(std::int64_t offset);

  /// Asks the kernel to start reading `length` bytes from `offset` into the
  /// page cache, without waiting for them. False when it refuses.
  bool advise_will_need(std::int64_t offset, std::int64_t length);

  /// Closes the file; an interrupted close has closed it too. Throws
  /// std::system_error when the close fails otherwise.
  void close();

 private:
  int fd_;
};

/// Size in bytes of the file that `path` names, following symbolic links.
/// Throws std::system_error.
std::int64_t file_size_of(const std::string& path);

}  // namespace tovik
