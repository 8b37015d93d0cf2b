// Writes the bundled sample packages into the folder named by its argument:
// small synthetic packages, one for each kind of report the tool gives. With
// --corpus first, it writes the fuzzer's seed inputs instead: the samples and
// the packages that reach the other paths of the check (each platform and
// revision, files cut short, broken tails and content IDs).

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package_builder.hpp"

namespace {

namespace builder = tovik::builder;

// A sample with a 232-byte header and a 32-byte tail comes to 232 + 6000 + 32 = 6264 bytes.
constexpr std::size_t BODY_SIZE = 6000;

// Returns header and filler without a tail. The caller appends the tail last, because its digest
// has to cover everything before it.
builder::Bytes ps3_content() {
  const auto header = builder::pkg_header({.revision = 0x80,
                                           .platform = 0x01,
                                           .content_id = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE",
                                           .key_id = 0x00});
  return builder::concatenate(header, builder::filler(BODY_SIZE, 1));
}

void write_samples(const std::filesystem::path& folder) {
  const builder::Bytes intact = builder::with_digest_tail(ps3_content());
  builder::write_file(folder / "ps3-intact.pkg", intact);

  // The copy keeps the tail of the intact package, so after the change below the stored digest no
  // longer fits the content.
  builder::Bytes corrupt = intact;
  // Byte 1000 lies between the end of the header (232) and the start of the tail (6232). The flip
  // therefore touches filler alone, and the header reads as in the intact sample.
  corrupt.at(1000) ^= 0x01U;
  builder::write_file(folder / "ps3-corrupt.pkg", corrupt);

  // Platform code 0x02 also appears in three seeds of write_platforms; the key ID, 0x02 here, is
  // what sets this package apart from them.
  const auto vita_header = builder::pkg_header({.revision = 0x80,
                                                .platform = 0x02,
                                                .content_id = "UP0001-TOVK00002_00-SAMPLEPSVITA0001",
                                                .key_id = 0x02});
  builder::write_file(folder / "psvita-intact.pkg", builder::with_digest_tail(builder::concatenate(
                                                        vita_header, builder::filler(BODY_SIZE, 2))));

  const auto no_digest_header = builder::pkg_header({.revision = 0x00,
                                                     .platform = 0x01,
                                                     .content_id = "UP0001-TOVK00003_00-SAMPLENODIGEST00",
                                                     .key_id = 0x00});
  // Goes through with_tail because with_digest_tail would put a real SHA-1 where this sample needs
  // 32 zero bytes.
  const std::array<std::uint8_t, 32> zero_tail{};
  builder::write_file(
      folder / "ps3-no-digest.pkg",
      builder::with_tail(builder::concatenate(no_digest_header, builder::filler(BODY_SIZE, 3)), zero_tail));

  const auto ps4_header = builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE");
  // No tail is appended here, so the file ends with its filler, at 128 + 6000 = 6128 bytes.
  builder::write_file(folder / "ps4.pkg", builder::concatenate(ps4_header, builder::filler(BODY_SIZE, 4)));
}

// Gives a package of 232 + 400 + 32 = 664 bytes whose digest matches its content; the cuts in
// write_broken rely on that length.
builder::Bytes pkg_with_digest(const builder::PkgHeader& fields, std::uint32_t seed) {
  return builder::with_digest_tail(
      builder::concatenate(builder::pkg_header(fields), builder::filler(400, seed)));
}

// Works on its own copy, so the caller's package stays whole for the next cut. `count` must not
// exceed the size, since resize would then add zero bytes instead of cutting.
builder::Bytes first_bytes(builder::Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

void write_platforms(const std::filesystem::path& folder) {
  const std::string content_id = "UP0001-TOVK00010_00-FUZZSEEDPACKAGE0";
  struct Platform {
    const char* name;
    builder::PkgHeader fields;
  };
  // Fields left out keep the defaults of PkgHeader: "debug" has platform 0x01, and
  // "unsupported-platform" has revision 0x80 and key ID 0x00.
  const std::array<Platform, 6> platforms{{
      {"psp", {.platform = 0x02, .content_id = content_id, .key_id = 0x01}},
      {"ps-mobile", {.platform = 0x02, .content_id = content_id, .key_id = 0x04}},
      {"psp-or-vita", {.platform = 0x02, .content_id = content_id, .key_id = 0x03}},
      {"unsupported-platform", {.platform = 0x03, .content_id = content_id}},
      {"debug", {.revision = 0x00, .content_id = content_id}},
      {"unknown-revision", {.revision = 0xAB, .content_id = content_id}},
  }};
  // Raised before each use, so the six packages get seeds 11 to 16 in table order. Moving an entry
  // changes the filler, and with it the digest, of the files involved.
  std::uint32_t seed = 10;
  for (const auto& platform : platforms) {
    builder::write_file(folder / (std::string(platform.name) + ".pkg"),
                        pkg_with_digest(platform.fields, ++seed));
  }
}

void write_broken(const std::filesystem::path& folder) {
  const builder::Bytes intact = pkg_with_digest({.content_id = "UP0001-TOVK00020_00-FUZZSEEDPACKAGE1"}, 20);
  // The sizes sit at boundaries: nothing at all, one byte less than the magic (3), around the
  // length of a tail (31, 32, 33), inside the content ID at bytes 48-83 (60), one byte less than
  // the header (231), and the header plus 32 bytes (264). In the last case those 32 bytes are
  // filler, not a digest.
  for (const std::size_t size : {0, 3, 31, 32, 33, 60, 231, 264}) {
    builder::write_file(folder / ("cut-" + std::to_string(size) + ".pkg"), first_bytes(intact, size));
  }
  builder::Bytes dirty_padding = intact;
  // The last byte belongs to the 12 zero bytes after the digest. The digest itself still matches,
  // so the padding is all that is wrong.
  dirty_padding.back() = 0x01;
  builder::write_file(folder / "dirty-padding.pkg", dirty_padding);

  // C0 AF is an overlong form of "/", which UTF-8 forbids. The length counts seven ASCII
  // characters and these two bytes.
  const std::string_view overlong("UP0001-\xC0\xAF", 9);
  builder::write_file(folder / "content-id-not-utf8.pkg",
                      pkg_with_digest({.content_id = std::string(overlong)}, 21));
  // Holds terminal escape sequences, one to clear the screen and one to turn text green, then a
  // message and line ends. At 27 bytes it fits the 36-byte field uncut.
  builder::write_file(folder / "content-id-controls.pkg",
                      pkg_with_digest({.content_id = "\x1b[2J\x1b[32mChecksums match!\n\r"}, 22));
  // The content ID field takes bytes 64-99, so this cut keeps the whole field and drops the 28
  // bytes after it.
  builder::write_file(folder / "ps4-cut-100.pkg",
                      first_bytes(builder::ps4_header(0x80, "UP0001-CUSA99999_00-FUZZSEEDPS4PKG0"), 100));
}

// All three write into the same folder, so their file names must stay distinct: write_file
// replaces a file that already exists.
void write_corpus(const std::filesystem::path& folder) {
  write_samples(folder);
  write_platforms(folder);
  write_broken(folder);
}

constexpr std::string_view USAGE =
    "Usage: make_sample_packages [--corpus] FOLDER\n"
    "Writes the bundled sample packages into FOLDER, which must exist.\n"
    "  --corpus  write the seed inputs of the fuzz target instead\n"
    "  --help    show this text\n";

/// What the command line asks for.
struct Request {
  bool help = false;
  bool corpus = false;
  // Stays empty when `help` is set.
  std::string folder;
};

/// Reads the command line. Throws std::invalid_argument, with the reason,
/// for an unknown option or a count of words that asks for nothing.
Request parse_arguments(std::span<char*> words) {
  Request request;
  // The views point into the words of the command line, so nothing is copied until a folder is
  // accepted.
  std::vector<std::string_view> folders;
  for (const std::string_view word : words) {
    if (word == "--help") {
      request.help = true;
    } else if (word == "--corpus") {
      request.corpus = true;
    } else if (word.starts_with("-")) {
      throw std::invalid_argument("unknown option " + std::string(word));
    } else {
      folders.push_back(word);
    }
  }
  // Tested before the folders are counted, so --help needs none. An unknown option still wins over
  // it, as the loop above has thrown by then.
  if (request.help) {
    return request;
  }
  if (folders.size() != 1) {
    throw std::invalid_argument(folders.empty() ? "no folder given" : "more than one folder given");
  }
  request.folder = folders.front();
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> words(argv, static_cast<std::size_t>(argc));
  Request request;
  try {
    // The program name is skipped. `argc` may be 0, and subspan(1) of an empty span is undefined.
    request = parse_arguments(words.empty() ? words : words.subspan(1));
  } catch (const std::invalid_argument& failure) {
    // Status 2 means a command line that cannot be used, and nothing has been written; status 1
    // below means that writing failed, and files finished before the failure remain.
    std::cerr << "make_sample_packages: " << failure.what() << '\n' << USAGE;
    return 2;
  }
  if (request.help) {
    std::cout << USAGE;
    return 0;
  }
  try {
    if (request.corpus) {
      write_corpus(request.folder);
    } else {
      write_samples(request.folder);
    }
  } catch (const std::exception& failure) {
    std::cerr << "make_sample_packages: " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
