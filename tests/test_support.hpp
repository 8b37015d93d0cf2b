#pragma once

// Fixtures for the tests: a scratch folder, files written into it, and an
// output layer whose bytes can be read back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "output.hpp"
#include "package_builder.hpp"

namespace tovik::testing {

using builder::Bytes;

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

}  // namespace tovik::testing
