#pragma once

// Builds synthetic packages byte by byte: the bundled samples and the test
// fixtures. Its SHA-1 is Nettle's over all the bytes at once, apart from the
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
/// `content_id` at bytes 64-99 (cut or padded with NUL to 36 bytes).
Bytes ps4_header(std::uint8_t revision, std::string_view content_id);

/// `count` bytes of a fixed pseudo-random sequence chosen by `seed`.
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

}  // namespace tovik::builder
