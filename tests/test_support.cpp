/*
 * Gives the tests scratch files, pipes, a raw terminal and a readable output, and answers small
 * questions about texts and the kernel. Constructors take a folder or descriptors from the system
 * and destructors give them back; a descriptor closed early is set to -1, so closing it again does
 * nothing. The order of calls matters for a terminal: hand the slave side to the child, close the
 * own copy, and only then read to the end, as the master side sees no end while a slave descriptor
 * is open.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "failures.hpp"
#include "run_tool.hpp"

namespace tovik::testing {

std::string usage_line(std::string_view program) {
  return "Usage:   " + std::string(program) + " FILENAME\n";
}

std::string usage_line() { return usage_line(tool_path()); }

std::string lost_output_notice(int error) {
  return "tovik: final write of standard output failed: " + std::generic_category().message(error) + "\n";
}

std::vector<std::string> strace_prefix(const std::string& strace, const std::string& log,
                                       const std::vector<std::string>& options) {
  // LeakSanitizer cannot inspect a process that is being traced.
  std::vector<std::string> words{
      "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", strace, "-f", "-qq", "-o", log};
  words.insert(words.end(), options.begin(), options.end());
  // Ends strace's own options, so that no word of the traced command is taken for one.
  words.emplace_back("--");
  return words;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovik-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, which is why the pattern is a writable string and is stored
  // only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw_system_error("mkdtemp");
  }
  root_ = pattern;
}

TempDir::~TempDir() {
  // With an error code to fill, remove_all reports a failed removal there instead of throwing out
  // of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(std::string_view name) const { return (root_ / name).string(); }

std::string TempDir::write(std::string_view name, std::span<const std::uint8_t> bytes) const {
  std::string file = path(name);
  builder::write_file(file, bytes);
  return file;
}

std::string TempDir::sparse(std::string_view name, std::span<const std::uint8_t> prefix,
                            std::int64_t size) const {
  std::string file = write(name, prefix);
  // The added part is a hole that reads as zeros, so even a file of many gigabytes takes hardly
  // any disk space where the file system supports holes. A size below the prefix's would cut the
  // prefix.
  std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
  return file;
}

Pipe::Pipe(int flags) {
  if (::pipe2(ends_.data(), flags | O_CLOEXEC) != 0) {
    throw_system_error("pipe2");
  }
}

Pipe::~Pipe() {
  close_reader();
  close_writer();
}

namespace {

void close_if_open(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

void Pipe::close_reader() { close_if_open(ends_[0]); }

void Pipe::close_writer() { close_if_open(ends_[1]); }

// Leaves -1 behind, so that the destructor does not close a descriptor the caller now owns.
int Pipe::release_reader() { return std::exchange(ends_[0], -1); }

// Searches the whole text after each piece, so a needle split between two reads is found. Text
// that already holds it returns true without reading. A failed read counts as the end, an empty
// non-blocking pipe included.
bool Pipe::read_until(std::string& text, std::string_view needle, std::size_t block) const {
  std::string piece(block, '\0');
  while (text.find(needle) == std::string::npos) {
    const ssize_t count = ::read(ends_[0], piece.data(), piece.size());
    if (count <= 0) {
      return false;
    }
    text.append(piece.data(), static_cast<std::size_t>(count));
  }
  return true;
}

CapturedOutput::CapturedOutput(std::string codeset, bool line_buffered)
    : fd_(::memfd_create("tovik-output", MFD_CLOEXEC)) {
  if (fd_ < 0) {
    throw_system_error("memfd_create");
  }
  out_ = std::make_unique<Output>(fd_, line_buffered, std::move(codeset));
}

CapturedOutput::~CapturedOutput() { ::close(fd_); }

std::string CapturedOutput::delivered() const {
  std::string text;
  std::array<char, 4096> block{};
  // pread keeps its own offset and leaves the file position alone, so looking at the output midway
  // does not move where the next write lands. 5000 bytes arrive as 4096, then 904, then 0 for the
  // end.
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(fd_, block.data(), block.size(), offset);
    if (count < 0) {
      throw_system_error("pread");
    }
    if (count == 0) {
      return text;
    }
    text.append(block.data(), static_cast<std::size_t>(count));
    offset += count;
  }
}

std::string CapturedOutput::text() {
  out_->flush();
  return delivered();
}

PseudoTerminal::PseudoTerminal() {
  // Both sides close on exec from the start, so that a child started by
  // another thread meanwhile holds neither open.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    throw_system_error("posix_openpt");
  }
  std::array<char, 64> slave_name{};
  const bool named = ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
                     ::ptsname_r(master_, slave_name.data(), slave_name.size()) == 0;
  slave_ = named ? ::open(slave_name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave_ < 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(master_);
    throw_system_error("open pseudo-terminal", error);
  }
  // These settings belong to the terminal, not to the descriptor, so they also hold for a child
  // that is given the slave side.
  termios settings{};
  if (::tcgetattr(slave_, &settings) != 0) {
    throw_system_error("tcgetattr");
  }
  ::cfmakeraw(&settings);
  if (::tcsetattr(slave_, TCSANOW, &settings) != 0) {
    throw_system_error("tcsetattr");
  }
}

PseudoTerminal::~PseudoTerminal() {
  close_slave();
  ::close(master_);
}

void PseudoTerminal::close_slave() { close_if_open(slave_); }

bool PseudoTerminal::read_until(std::string& text, std::string_view needle, std::size_t count,
                                std::chrono::milliseconds limit) {
  // Fixed once, so that a writer sending small pieces cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (occurrences(text, needle) < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd request{.fd = master_, .events = POLLIN, .revents = 0};
    // The time left is tested first because poll takes a negative timeout as waiting without end.
    if (left.count() <= 0 || ::poll(&request, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    std::array<char, 4096> block{};
    const ssize_t got = ::read(master_, block.data(), block.size());
    if (got <= 0) {
      // EIO is how the master side reports that the writer has gone.
      return false;
    }
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  return true;
}

void PseudoTerminal::read_to_end(std::string& text) {
  // The needle is a text no writer is expected to send, so the call normally returns false, once
  // the writer has gone or the default limit of 60 seconds is up.
  while (read_until(text, "\x01never\x01", 1)) {
  }
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Moving on by one character counts overlaps: "aa" occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

bool kernel_answers_cachestat(const std::string& path) {
#ifdef __NR_cachestat
  constexpr long CACHESTAT = __NR_cachestat;
#else
  constexpr long CACHESTAT = 451;
#endif
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + path);
  }
  // Offset and length, asking about the first byte only; the five counters receive the answer,
  // which is ignored. Only success matters, so any error means no.
  const std::array<std::uint64_t, 2> range{0, 1};
  std::array<std::uint64_t, 5> counts{};
  const bool answers = ::syscall(CACHESTAT, fd, range.data(), counts.data(), 0) == 0;
  ::close(fd);
  return answers;
}

std::optional<std::string> read_ahead_file_of(const std::string& path) {
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "stat " + path);
  }
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  // A partition such as 8:1 usually has no bdi entry of its own; its block link leads into the
  // partition's folder, whose parent is the disk with the queue settings.
  for (const std::string& file : {"/sys/class/bdi/" + device + "/read_ahead_kb",
                                  "/sys/dev/block/" + device + "/../queue/read_ahead_kb"}) {
    if (std::filesystem::exists(file)) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace tovik::testing
