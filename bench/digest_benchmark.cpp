// The digest loop alone: tovik::get_pkg_hash over a package file in the page
// cache, in bytes per second, next to Nettle's SHA-1 of one 65536-byte
// buffer fed over and over (the limit of the tool's digest).

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nettle/sha1.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "failures.hpp"
#include "output.hpp"
#include "package_digest.hpp"

namespace {

constexpr std::int64_t MIB = std::int64_t{1} << 20;

/// One mebibyte of pseudo-random bytes, so that every block of the file is
/// real data on the disk and in the page cache, not a hole.
std::string filler_mebibyte() {
  std::string bytes(static_cast<std::size_t>(MIB), '\0');
  std::uint32_t state = 0x7F434E54;
  for (auto& byte : bytes) {
    state ^= state << 13U;  // xorshift32
    state ^= state >> 17U;
    state ^= state << 5U;
    byte = static_cast<char>(state >> 24U);
  }
  return bytes;
}

/// A file of whole mebibytes in the temporary folder, written out and synced
/// (so no write-back runs while it is timed) and left in the page cache;
/// removed when the owner goes away.
class CachedFile {
 public:
  explicit CachedFile(std::int64_t size)
      : path_((std::filesystem::temp_directory_path() / "tovik-digest-benchmark-XXXXXX").string()) {
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      tovik::throw_system_error("mkstemp");
    }
    try {
      const std::string filler = filler_mebibyte();
      for (std::int64_t left = size; left > 0; left -= MIB) {
        std::string_view rest(filler);
        // The tool's own write loop; with no SIGINT recorded (none is, here)
        // it writes everything or throws.
        tovik::write_out(fd, rest);
      }
      if (::fsync(fd) != 0) {
        tovik::throw_system_error("fsync");
      }
    } catch (...) {
      ::close(fd);
      ::unlink(path_.c_str());
      throw;
    }
    if (::close(fd) != 0) {
      ::unlink(path_.c_str());
      tovik::throw_system_error("close");
    }
  }
  CachedFile(const CachedFile&) = delete;
  CachedFile& operator=(const CachedFile&) = delete;
  // A leftover file in the temporary folder is all a failing unlink costs.
  ~CachedFile() { ::unlink(path_.c_str()); }

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The null device, open for writing; closed when the owner goes away.
class NullDevice {
 public:
  NullDevice() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    if (fd_ < 0) {
      tovik::throw_system_error("open /dev/null");
    }
  }
  NullDevice(const NullDevice&) = delete;
  NullDevice& operator=(const NullDevice&) = delete;
  // Closing the null device has no failure to act on.
  ~NullDevice() { ::close(fd_); }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

/// get_pkg_hash over a cached file of state.range(0) bytes, its progress
/// texts going to the null device block-buffered (as to a file) or
/// line-buffered (as to a terminal, one write for each delivery).
void digest_of_cached_file(benchmark::State& state, bool line_buffered) {
  const std::int64_t size = state.range(0);
  try {
    const CachedFile file(size);
    const NullDevice null;
    tovik::Output out(null.fd(), line_buffered, "UTF-8");
    while (state.KeepRunning()) {
      benchmark::DoNotOptimize(tovik::get_pkg_hash(out, file.path(), tovik::DigestSpan::whole_file));
    }
    out.flush();
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  state.SetBytesProcessed(state.iterations() * size);
}

/// Nettle's SHA-1 fed one 65536-byte buffer state.range(0) / 65536 times:
/// the digest without any reading, the most the loop can reach.
void sha1_of_one_block(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto block = std::make_unique<std::array<std::uint8_t, tovik::BUF_SIZE>>();
  block->fill(0x5A);
  sha1_ctx context{};
  std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
  while (state.KeepRunning()) {
    sha1_init(&context);
    for (std::int64_t left = size; left > 0; left -= tovik::BUF_SIZE) {
      sha1_update(&context, block->size(), block->data());
    }
    sha1_digest(&context, digest.size(), digest.data());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// 256 MiB: far more than the CPU's caches hold, so the file streams from
// memory as a package of gigabytes does.
constexpr std::int64_t FILE_SIZE = 256 * MIB;

BENCHMARK(sha1_of_one_block)->Arg(FILE_SIZE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(digest_of_cached_file, to_a_file, false)
    ->Arg(FILE_SIZE)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(digest_of_cached_file, to_a_terminal, true)
    ->Arg(FILE_SIZE)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
