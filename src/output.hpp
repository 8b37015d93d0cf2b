#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

/// The one write loop of the tool, for standard output and standard error
/// alike. Writes `rest` to `fd` and removes from its front what went out,
/// also when it throws, so that no byte goes out twice. Interrupted and short
/// writes are carried on, and a full non-blocking `fd` is waited for. Once a
/// SIGINT is recorded (tovik::interrupt_recorded()) it waits for room at most
/// what is left of the grace after it, and writes at most PIPE_BUF bytes at a
/// time, which a pipe that poll() finds writable takes without blocking; when
/// the grace is over and `fd` takes nothing, it returns with what did not go
/// out still in `rest`. Throws std::system_error when a write or poll()
/// fails; a write that takes nothing fails with ENOSPC, as a device that
/// takes nothing is as good as full.
void write_out(int fd, std::string_view& rest);

/// The one owner of standard output: buffering, the character set of the
/// report, and the interrupt check before each write. Every byte that it
/// takes is kept, in order, until it has gone out, and goes out once; a
/// delivery that fails throws, and what it did not deliver waits for the
/// next. During the check only write() delivers, and a failure there fails
/// the check; append() never delivers, so the final flush() is the one
/// delivery whose failure the tool reports, and it reports it once. Nothing
/// else writes to its descriptor.
class Output {
 public:
  /// Output on `fd`, line-buffered when it is a terminal and block-buffered
  /// otherwise, in the character set of the user's locale, which is set up
  /// only once asked for (character_set()).
  explicit Output(int fd);

  /// Output on `fd` with the buffering and character set given (an iconv
  /// name such as "UTF-8" or "ANSI_X3.4-1968").
  Output(int fd, bool line_buffered, std::string codeset);

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() = default;

  /// The character set that text from a package must be encoded into: the
  /// one given, or else that of the user's locale (LC_ALL, LC_CTYPE, LANG),
  /// which the first call sets up, for LC_CTYPE alone. An unknown locale
  /// leaves the "C" locale in place, as it does for every other program.
  const std::string& character_set();

  /// Writes `bytes` as they are: text built by the tool (ASCII), or text
  /// already encoded. Throws tovik::interrupted, taking nothing, when a
  /// SIGINT has been recorded. Otherwise takes `bytes` and delivers what is
  /// due: when line-buffered, everything once a write holds "\n" or "\r";
  /// when block-buffered, what was there before a write that outgrows a
  /// block, and everything once a block is full. A SIGINT during the
  /// delivery cuts its waits short (see write_out()) and fails the next
  /// write. Throws std::system_error when a delivery fails; `bytes` stay
  /// taken all the same.
  void write(std::string_view bytes);

  /// Takes `bytes` for flush() to deliver, whatever has been recorded or has
  /// failed: for the usage line and the version text, whose delivery, and
  /// any failure of it, is the final flush's alone.
  void append(std::string_view bytes);

  /// Delivers everything taken and not yet delivered: all of it, or once a
  /// SIGINT is recorded, what the output takes within the grace (the rest
  /// stays). Throws std::system_error when a delivery fails.
  void flush();

 private:
  void deliver(std::size_t count);

  int fd_;
  bool line_buffered_;
  std::optional<std::string> codeset_;
  std::string buffer_;
};

}  // namespace tovik
