/*
 * Builds package headers, bodies and tails in memory, and streams whole packages to disk. The
 * header builders start from zeroed buffers and set chosen fields, so whatever they leave alone
 * reads as zero. Small packages are assembled by joining byte vectors and adding a tail that holds
 * the SHA-1 of what precedes it. Large ones go through write_package, which feeds one running
 * digest in file order, header then body, and takes the result only once the body is in. Both ways
 * write through an output stream whose errors are checked once, at closing.
 */
#include "package_builder.hpp"

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace tovik::builder {

namespace {

constexpr std::size_t PKG_HEADER_SIZE = 232;
constexpr std::size_t PS4_HEADER_SIZE = 128;
constexpr std::size_t CONTENT_ID_SIZE = 36;
constexpr std::size_t TAIL_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 65536;

// Fills from the last byte backwards, lowest byte first: 0x128 at offset 0x20 with width 8 puts
// 0x28 at 0x27, 0x01 at 0x26 and zeros before them. The width must not exceed 8, or the shift
// would pass the size of the value.
void put_big_endian(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes.at(offset + width - 1 - i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void put_text(Bytes& bytes, std::size_t offset, std::string_view text, std::size_t width) {
  // Longer text is cut. Shorter text leaves the rest of the field as it was, so the NUL padding
  // comes from the caller's zeroed buffer.
  const std::size_t count = std::min(text.size(), width);
  std::copy_n(text.begin(), count, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void put(std::ofstream& file, std::span<const std::uint8_t> bytes) {
  file.write(reinterpret_cast<const char*>(bytes.data()),  // NOLINT: ostream takes char
             static_cast<std::streamsize>(bytes.size()));
}

void close(std::ofstream& file, const std::filesystem::path& path) {
  file.close();
  // Stream errors stick, so a failed open, write or final flush all show up here and put needs no
  // check of its own.
  if (!file) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  }
}

using Block = std::array<std::uint8_t, BLOCK_SIZE>;

/// Writes `count` bytes of the Filler sequence of seed 1, digesting them.
void write_filler(std::ofstream& file, sha1_ctx& context, std::uint64_t count) {
  const auto block = std::make_unique<Block>();
  // One generator serves all the blocks, so the bytes do not depend on the block size: 100000
  // bytes go out as 65536 and then 34464.
  Filler sequence(1);
  for (std::uint64_t left = count; left > 0;) {
    const std::span<std::uint8_t> piece(block->data(), std::min<std::uint64_t>(left, block->size()));
    sequence.fill(piece);
    sha1_update(&context, piece.size(), piece.data());
    put(file, piece);
    left -= piece.size();
  }
}

/// Digests `count` zero bytes, as a hole reads.
void digest_zeros(sha1_ctx& context, std::uint64_t count) {
  // make_unique value-initializes the array, which makes it all zeros.
  const auto zeros = std::make_unique<Block>();
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t piece = std::min<std::uint64_t>(left, zeros->size());
    sha1_update(&context, piece, zeros->data());
    left -= piece;
  }
}

}  // namespace

Bytes pkg_header(const PkgHeader& fields) {
  Bytes header(PKG_HEADER_SIZE, 0);
  put_text(header, 0x00, "\177PKG", 4);
  header[0x04] = fields.revision;  // the high byte of the big-endian revision
  put_big_endian(header, 0x06, fields.platform, 2);
  put_big_endian(header, 0x08, 0xC0, 4);                    // metadata offset
  put_big_endian(header, 0x20, PKG_HEADER_SIZE + 0x40, 8);  // data offset
  put_text(header, 0x30, fields.content_id, CONTENT_ID_SIZE);
  put_text(header, 0xC0, "\177ext", 4);  // extended header magic
  header[0xE7] = fields.key_id;
  return header;
}

Bytes ps4_header(std::uint8_t revision, std::string_view content_id) {
  Bytes header(PS4_HEADER_SIZE, 0);
  put_text(header, 0x00, "\177CNT", 4);
  header[0x04] = revision;
  put_text(header, 0x40, content_id, CONTENT_ID_SIZE);
  return header;
}

// A zero state would stay zero through every shift and XOR, so seed 0 gives the sequence of seed
// 1.
Filler::Filler(std::uint32_t seed) : state_(seed == 0 ? 1 : seed) {}

void Filler::fill(std::span<std::uint8_t> bytes) {
  for (auto& byte : bytes) {
    // xorshift32: the same bytes on every machine
    state_ ^= state_ << 13U;
    state_ ^= state_ >> 17U;
    state_ ^= state_ << 5U;
    // Only the top byte of the state is used. From seed 1 the first state is 0x42021, so the first
    // byte is 0.
    byte = static_cast<std::uint8_t>(state_ >> 24U);
  }
}

Bytes filler(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  Filler(seed).fill(bytes);
  return bytes;
}

Bytes concatenate(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

Bytes with_digest_tail(Bytes content) {
  // The digest must be taken before content is moved from; the resize then pads its 20 bytes to 32
  // with zeros.
  Bytes tail = sha1(content);
  tail.resize(TAIL_SIZE, 0);
  return with_tail(std::move(content), tail);
}

Bytes with_tail(Bytes content, std::span<const std::uint8_t> tail) {
  if (tail.size() != TAIL_SIZE) {
    throw std::invalid_argument("an NPDRM tail has 32 bytes");
  }
  content.insert(content.end(), tail.begin(), tail.end());
  return content;
}

Bytes sha1(std::span<const std::uint8_t> bytes) {
  sha1_ctx context{};
  sha1_init(&context);
  sha1_update(&context, bytes.size(), bytes.data());
  Bytes digest(SHA1_DIGEST_SIZE);
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

std::string sha1_hex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string hex;
  for (const std::uint8_t byte : sha1(bytes)) {
    hex += digits[byte >> 4U];
    hex += digits[byte & 0x0FU];
  }
  return hex;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  put(file, bytes);
  close(file, path);
}

std::uint64_t PackageLayout::minimum_size() const { return header.size() + (digest_tail ? TAIL_SIZE : 0); }

void write_package(const std::filesystem::path& path, const PackageLayout& layout) {
  // Checked before the file is opened, so a refused size leaves an existing file untouched, and
  // the subtractions below cannot wrap around.
  if (layout.size < layout.minimum_size()) {
    throw std::invalid_argument("a package of " + std::to_string(layout.size) +
                                " bytes cannot hold its header" +
                                (layout.digest_tail ? " and its tail" : ""));
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  sha1_ctx context{};
  sha1_init(&context);
  put(file, layout.header);
  sha1_update(&context, layout.header.size(), layout.header.data());
  // With a 232-byte header, a tail and a size of 1000, the body runs from byte 232 to 968 and the
  // tail fills the last 32.
  const std::uint64_t body_end = layout.size - (layout.digest_tail ? TAIL_SIZE : 0);
  if (layout.body == Body::filler) {
    write_filler(file, context, body_end - layout.header.size());
  } else if (layout.digest_tail) {
    digest_zeros(context, body_end - layout.header.size());
    // Seeking past the written header makes the tail land at its place; the skipped range reads as
    // zeros, matching what was just digested.
    file.seekp(static_cast<std::streamoff>(body_end));
  }
  if (layout.digest_tail) {
    Bytes tail(TAIL_SIZE, 0);
    sha1_digest(&context, SHA1_DIGEST_SIZE, tail.data());
    put(file, tail);
  }
  // Closing comes before the resize so that buffered bytes reach the file first.
  close(file, path);
  // A hole at the end is made by setting the size; a file system without
  // holes fills it with zeros.
  std::filesystem::resize_file(path, layout.size);
}

}  // namespace tovik::builder
