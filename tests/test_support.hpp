#pragma once

// Fixtures for the tests: a scratch folder, files written into it, an output
// layer whose bytes can be read back, pipes and pseudo-terminals, and what
// the tool's own texts and the tests' packages have in common.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output.hpp"
#include "package_builder.hpp"

namespace tovik::testing {

using builder::Bytes;

/// The content ID of the sample PS3 package, which most test packages carry.
inline constexpr std::string_view SAMPLE_CONTENT_ID = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE";

/// The line that a failed check ends with, for the tool started as
/// `program`.
std::string usage_line(std::string_view program);

/// The usage line of the tool as the tests start it: by its path.
std::string usage_line();

/// The notice of an output that could not be delivered for `error`: the C
/// library's own English text for it, as the C locale gives it, whatever
/// that library's version words it as.
std::string lost_output_notice(int error);

/// The words that start a program under the strace at `strace`, following
/// its children, quiet, logging to `log` ("/dev/null" for no log), with
/// `options`; the program and its arguments follow them.
std::vector<std::string> strace_prefix(const std::string& strace, const std::string& log,
                                       const std::vector<std::string>& options);

/// A fresh folder under the system's temporary folder, removed with all it
/// holds when the owner goes away.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  /// The path of `name` inside the folder.
  [[nodiscard]] std::string path(std::string_view name) const;

  /// Writes `bytes` to `name` inside the folder; returns its path.
  std::string write(std::string_view name, std::span<const std::uint8_t> bytes) const;

  /// Writes `prefix` to `name` and extends the file, without writing the
  /// rest, to `size` bytes; returns its path.
  std::string sparse(std::string_view name, std::span<const std::uint8_t> prefix, std::int64_t size) const;

 private:
  std::filesystem::path root_;
};

/// Both ends of a pipe, which close on exec, each closed when the owner goes
/// away or when asked.
class Pipe {
 public:
  /// A pipe made with `flags` (such as O_NONBLOCK, for both ends) besides
  /// O_CLOEXEC.
  explicit Pipe(int flags = 0);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  [[nodiscard]] int reader() const { return ends_[0]; }
  [[nodiscard]] int writer() const { return ends_[1]; }
  void close_reader();
  void close_writer();

  /// Hands the reading end to the caller, who closes it.
  int release_reader();

  /// Reads `block`-sized pieces until `text` holds `needle`; false at the end.
  bool read_until(std::string& text, std::string_view needle, std::size_t block = 4096) const;

 private:
  std::array<int, 2> ends_{-1, -1};
};

/// An output layer over an anonymous file, with what it delivered.
class CapturedOutput {
 public:
  explicit CapturedOutput(std::string codeset = "UTF-8", bool line_buffered = false);
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput();

  Output& out() { return *out_; }

  /// Everything delivered so far, without flushing.
  [[nodiscard]] std::string delivered() const;

  /// Flushes, then returns everything delivered.
  std::string text();

 private:
  int fd_;
  std::unique_ptr<Output> out_;
};

/// A pseudo-terminal in raw mode, so that what is written to its slave side
/// arrives at its master side unchanged (no "\n" turned into "\r\n").
class PseudoTerminal {
 public:
  PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  /// The terminal side, to hand to the writer as its standard output.
  [[nodiscard]] int slave() const { return slave_; }

  /// The side that reads what the writer wrote.
  [[nodiscard]] int master() const { return master_; }

  /// Closes this process's copy of the slave side, so that reading ends
  /// once the writer has gone.
  void close_slave();

  /// Reads until `text` holds `count` occurrences of `needle`, the writer
  /// has gone, or `limit` is up. Returns whether the needles arrived.
  bool read_until(std::string& text, std::string_view needle, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

  /// Reads everything until the writer has gone.
  void read_to_end(std::string& text);

 private:
  int master_ = -1;
  int slave_ = -1;
};

/// The content of the file at `path`.
std::string read_file(const std::string& path);

/// `text` as bytes.
Bytes bytes_of(std::string_view text);

/// How many times `needle` occurs in `text`, overlaps included.
std::size_t occurrences(std::string_view text, std::string_view needle);

/// Whether the kernel itself answers cachestat(2) on the file at `path` to
/// this process: not before Linux 6.5, nor in a sandbox that refuses it.
bool kernel_answers_cachestat(const std::string& path);

/// The read_ahead_kb file that sysfs shows for the device that holds `path`:
/// the device's own (a disk, a network or FUSE file system), or else that of
/// the disk that holds the partition; nothing where it shows none.
std::optional<std::string> read_ahead_file_of(const std::string& path);

}  // namespace tovik::testing
