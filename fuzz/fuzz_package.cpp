// libFuzzer target: runs the header and tail readers and the whole check on
// arbitrary bytes, and holds them to what the rest of the tool relies on.
// The package is an anonymous in-memory file opened by its /proc path, so the
// check reads it through the same system calls as a file on disk; the report
// goes through the real output layer into a second anonymous file.

#include <sys/mman.h>
#include <unistd.h>

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "failures.hpp"
#include "hex_text.hpp"
#include "output.hpp"
#include "package_check.hpp"
#include "package_readers.hpp"
#include "package_text.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;

void require(bool holds, const char* what) {
  if (!holds) {
    static_cast<void>(std::fprintf(stderr, "fuzz_package: broken invariant: %s\n", what));
    std::abort();
  }
}

/// An anonymous file that is emptied and reused for every input.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    require(fd_ >= 0, "memfd_create");
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  void reset() { require(::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0, "reset"); }

  void fill(Bytes bytes) {
    reset();
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t count =
          ::pwrite(fd_, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
      require(count > 0, "pwrite");
      written += static_cast<std::size_t>(count);
    }
  }

  [[nodiscard]] std::string content() const {
    std::string text;
    std::array<char, 4096> block{};
    for (off_t offset = 0;; offset += static_cast<off_t>(block.size())) {
      const ssize_t count = ::pread(fd_, block.data(), block.size(), offset);
      require(count >= 0, "pread");
      if (count == 0) {
        return text;
      }
      text.append(block.data(), static_cast<std::size_t>(count));
    }
  }

 private:
  int fd_;
};

bool is_upper_hex(std::string_view text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

std::string independent_sha1(Bytes bytes) {
  sha1_ctx context{};
  sha1_init(&context);
  sha1_update(&context, bytes.size(), bytes.data());
  std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
  sha1_digest(&context, digest.size(), digest.data());
  return tovik::to_hex(digest);
}

void check_header(const std::optional<tovik::PackageSummary>& summary) {
  if (!summary) {
    return;
  }
  // A header cut short may leave the type empty and the revision "()".
  require(summary->rev.size() >= 2 && summary->rev.front() == '(' && summary->rev.back() == ')',
          "the revision is in parentheses");
  const std::vector<std::uint8_t> text(summary->contentid.begin(), summary->contentid.end());
  require(tovik::is_valid_utf8(text), "the content ID is UTF-8");
}

void check_readers(const MemoryFile& package, Bytes bytes) {
  try {
    check_header(tovik::get_pkg_header(package.path()));
  } catch (const tovik::decode_error&) {
  }
  try {
    const std::string tail = tovik::get_pkg_npdrm_tail(package.path());
    require(bytes.size() >= tovik::TAIL_SIZE, "a tail only from a file that holds one");
    require(tail.size() == 64 && is_upper_hex(tail), "the tail is 64 upper-case hex characters");
    require(tail == tovik::to_hex(bytes.last(tovik::TAIL_SIZE)), "the tail is the file's last 32 bytes");
  } catch (const std::system_error&) {
    require(bytes.size() < tovik::TAIL_SIZE, "the tail reader fails only on a short file");
  }
}

/// The line a completed check ends with, after its digest line: a verdict for
/// a package that carries a tail with something in it, nothing otherwise.
std::string expected_verdict(const std::string& calculated, Bytes bytes, bool whole_file) {
  const Bytes tail = bytes.last(tovik::TAIL_SIZE);
  if (whole_file || std::all_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte == 0; })) {
    return "";
  }
  return calculated == tovik::to_hex(tail.first(20)) ? "\x1b[38;5;41mChecksums match!\x1b[0m\n"
                                                     : "\x1b[38;5;203mChecksums do not match!\x1b[0m\n";
}

/// What a completed check wrote must be the digest of the span it covers,
/// and the verdict that digest calls for.
void check_report(const std::string& report, Bytes bytes) {
  // The last one: a content ID may spell the label too, but comes before it.
  constexpr std::string_view label = "Calculated SHA1 : ";
  const std::size_t at = report.rfind(label);
  require(at != std::string::npos, "a completed check reports its digest");
  const std::string line = report.substr(at + label.size(), 41);
  require(line.size() == 41 && line.back() == '\n', "the digest line is 40 characters");
  const std::string calculated = line.substr(0, 40);
  require(is_upper_hex(calculated), "the digest is upper-case hex");

  constexpr std::array<std::uint8_t, 4> ps4_magic{0x7F, 'C', 'N', 'T'};
  const bool whole_file =
      bytes.size() >= ps4_magic.size() && std::equal(ps4_magic.begin(), ps4_magic.end(), bytes.begin());
  const Bytes span = whole_file ? bytes : bytes.first(bytes.size() - tovik::TAIL_SIZE);
  require(calculated == independent_sha1(span), "the digest is SHA-1 of the right span");
  require(report.substr(at + label.size() + line.size()) == expected_verdict(calculated, bytes, whole_file),
          "the verdict follows from the digests");
}

void check_whole(const MemoryFile& package, MemoryFile& report, Bytes bytes) {
  report.reset();
  tovik::Output out(report.fd(), false, "UTF-8");
  bool completed = false;
  try {
    static_cast<void>(tovik::check_pkg(out, package.path()));
    completed = true;
  } catch (const tovik::check_failure&) {
  } catch (const std::system_error&) {
  }
  out.flush();
  if (completed) {
    check_report(report.content(), bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile package("package");
  static MemoryFile report("report");
  const Bytes bytes(data, size);
  package.fill(bytes);
  check_readers(package, bytes);
  check_whole(package, report, bytes);
  return 0;
}
