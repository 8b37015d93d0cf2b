#pragma once

#include <string>
#include <string_view>

/// Records a SIGINT for the output layer; async-signal-safe, meant to be
/// installed as the SIGINT handler. The next write fails with
/// tovik::interrupted.
extern "C" void tovik_record_interrupt(int signal_number);

namespace tovik {

/// Whether a SIGINT has been recorded and not yet taken by a write; forgets
/// it.
bool take_interrupt();

/// The one owner of standard output: buffering, the encoding of package text
/// into the locale's character set, and the interrupt check before each write.
/// A write goes out whole or fails whole; nothing else writes to its
/// descriptor.
class Output {
 public:
  /// Output on `fd`, line-buffered when it is a terminal and block-buffered
  /// otherwise, encoding into the character set of the current LC_CTYPE.
  explicit Output(int fd);

  /// Output on `fd` with the buffering and character set given (an iconv
  /// name such as "UTF-8" or "ANSI_X3.4-1968").
  Output(int fd, bool line_buffered, std::string codeset);

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() = default;

  /// `utf8`, text decoded from a package, converted into the output's
  /// character set. Throws std::system_error with EILSEQ when a character has
  /// no representation there, and when the conversion cannot be set up.
  [[nodiscard]] std::string encode_package_text(std::string_view utf8) const;

  /// Writes `bytes` as they are: text built by the tool (ASCII), or text
  /// already encoded. Throws tovik::interrupted, without writing, when a
  /// SIGINT has been recorded since the last write (and forgets it). When
  /// line-buffered, a write that holds "\n" or "\r" is delivered at once.
  /// Throws std::system_error when a delivery fails; the bytes that did not
  /// go out stay buffered. Once a delivery has failed, writes only buffer,
  /// so one broken output is reported once, and again only by flush().
  void write(std::string_view bytes);

  /// Writes `bytes` as write() does, except that a recorded SIGINT neither
  /// stops it nor is forgotten: for the usage line, which answers a failure
  /// that has already ended the check.
  void write_despite_interrupt(std::string_view bytes);

  /// Delivers everything still buffered. Throws std::system_error.
  void flush();

 private:
  void deliver();

  int fd_;
  bool line_buffered_;
  std::string codeset_;
  std::string buffer_;
  bool delivery_failed_ = false;
};

}  // namespace tovik
