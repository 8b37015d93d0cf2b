#pragma once

// Builds synthetic packages byte by byte: the bundled samples and the test
// fixtures, and writes packages of any size a block at a time (the large
// ones of the benchmarks and of CI). Its SHA-1 is Nettle's, apart from the
// streaming code that the tool itself uses; the samples it writes are
// compared with the committed ones, digested by libcrypto when they were
// made.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::builder {

using Bytes = std::vector<std::uint8_t>;

/// The fields of a PKG header (PS3, PSP, PS Vita, PS Mobile) that the tool reads.
struct PkgHeader {
  std::uint8_t revision = 0x80;  ///< Byte 4: 0x80 retail, 0x00 debug.
  std::uint8_t platform = 0x01;  ///< Byte 7: 0x01 PS3, 0x02 PSP and the handhelds after it.
  std::string content_id;        ///< Bytes 48-83, cut or padded with NUL to 36 bytes.
  std::uint8_t key_id = 0x00;    ///< Byte 231: tells the platforms of code 0x02 apart.
};

/// The first 232 bytes of a PKG package with `fields`, the other header
/// fields filled in as a real package has them.
Bytes pkg_header(const PkgHeader& fields);

/// The first 128 bytes of a PS4 package with revision byte `revision` and
/// `content_id` at bytes 64-99 (cut or padded with NUL to 36 bytes): every
/// field that the tool reads of a PS4 header. The tool reads the first 232
/// bytes of any package, a PKG header's size; of a PS4 one, whose header
/// runs on past them, it decodes only these.
Bytes ps4_header(std::uint8_t revision, std::string_view content_id);

/// A fixed pseudo-random sequence of bytes chosen by a seed, the same on
/// every machine, taken a piece at a time.
class Filler {
 public:
  explicit Filler(std::uint32_t seed);
  /// Overwrites `bytes` with the next bytes of the sequence.
  void fill(std::span<std::uint8_t> bytes);

 private:
  std::uint32_t state_;
};

/// The first `count` bytes of the Filler sequence of `seed`.
Bytes filler(std::size_t count, std::uint32_t seed);

/// `header` followed by `body`.
Bytes concatenate(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body);

/// `content` followed by the NPDRM tail of an intact package: its SHA-1
/// digest and 12 zero bytes.
Bytes with_digest_tail(Bytes content);

/// `content` followed by `tail`, which must be 32 bytes.
Bytes with_tail(Bytes content, std::span<const std::uint8_t> tail);

/// The SHA-1 digest of `bytes`.
Bytes sha1(std::span<const std::uint8_t> bytes);

/// The SHA-1 digest of `bytes` as 40 upper-case hexadecimal characters.
std::string sha1_hex(std::span<const std::uint8_t> bytes);

/// Writes `bytes` to `path`, replacing it. Throws std::system_error.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// What lies between a package's header and its end (or its tail).
enum class Body : std::uint8_t {
  hole,    ///< Nothing written: zeros that take no room on the disk.
  filler,  ///< The Filler sequence of seed 1, written out.
};

/// A package of any size, as write_package writes it.
struct PackageLayout {
  Bytes header;
  std::uint64_t size = 0;  ///< Of the whole file, in bytes.
  Body body = Body::hole;
  bool digest_tail = false;  ///< Whether it ends in the tail of an intact package.

  /// The smallest size that holds the header and the tail.
  [[nodiscard]] std::uint64_t minimum_size() const;
};

/// Writes `layout` to `path`, replacing it, one block at a time, so that a
/// package of terabytes takes no more memory than a small one. A digest
/// tail holds the SHA-1 of every byte before it, a hole's zeros streamed
/// through the digest too. Throws std::invalid_argument when the size is
/// below layout.minimum_size(), std::system_error when the file cannot be
/// written.
void write_package(const std::filesystem::path& path, const PackageLayout& layout);

}  // namespace tovik::builder
