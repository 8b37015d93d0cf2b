/*
 * Feeds small made-up package files to the header and tail readers and compares what they decode,
 * or how they fail. Most inputs start as a valid header from a builder, are then shortened or
 * changed in single bytes by the helpers here, and are written to a temporary directory, because
 * both readers take a file name. The header tests cover the mapping of codes to names, headers
 * that end inside or before a field, and content IDs that are not UTF-8. The tail tests cover the
 * smallest file that holds a tail, files too short for one, and an offset beyond 32 bits.
 */
#include "package_readers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "failures.hpp"
#include "hex_text.hpp"
#include "input_file.hpp"
#include "test_support.hpp"

namespace tovik {
namespace {

using testing::Bytes;
using testing::SAMPLE_CONTENT_ID;
using testing::TempDir;

// The three codes end up in bytes 4, 7 and 231 of the header, where the reader looks for revision,
// platform and key ID.
Bytes pkg(std::uint8_t revision, std::uint8_t platform, std::uint8_t key_id,
          std::string_view content_id = SAMPLE_CONTENT_ID) {
  return builder::pkg_header(
      {.revision = revision, .platform = platform, .content_id = std::string(content_id), .key_id = key_id});
}

// Takes its own copy, so the caller's bytes stay whole. A size above the current one would append
// zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Uses at(), so an offset beyond the end throws and fails the test instead of writing outside the
// buffer.
Bytes with_byte(Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

// Gives the form in which a short content ID comes back: the reader keeps the field's NULs, so
// "UP0001-SHORT" is followed by 24 of them to make 36.
std::string padded(std::string_view text, std::size_t size) {
  std::string result(text);
  result.resize(size, '\0');
  return result;
}

// The name serves both as the file's name and as the label of a failure. An empty expectation
// means that the magic is not recognised, which is a result and not an exception.
struct HeaderCase {
  const char* name;
  Bytes file;
  std::optional<PackageSummary> expected;
};

TEST(PackageHeader, DecodesEveryKindOfHeader) {
  const std::string id(SAMPLE_CONTENT_ID);
  // The shortened files show that a missing field reads as empty text and a partial one as what is
  // there. Of 60 bytes, 12 belong to the content ID that starts at byte 48; 6 bytes hold the
  // revision in byte 4 but not the platform in byte 7; 231 bytes stop just before the key ID,
  // which gives the general handheld name.
  const HeaderCase cases[] = {
      {"ps3_retail", pkg(0x80, 0x01, 0x00), PackageSummary{"PS3", "(Retail)", id}},
      {"ps3_debug", pkg(0x00, 0x01, 0x00), PackageSummary{"PS3", "(Debug)", id}},
      {"unknown_revision_as_code", pkg(0x81, 0x01, 0x00), PackageSummary{"PS3", "(81)", id}},
      {"revision_code_upper_case", pkg(0xAB, 0x01, 0x00), PackageSummary{"PS3", "(AB)", id}},
      {"psp", pkg(0x80, 0x02, 0x01), PackageSummary{"PSP", "(Retail)", id}},
      {"ps_vita", pkg(0x80, 0x02, 0x02), PackageSummary{"PS Vita", "(Retail)", id}},
      {"ps_mobile", pkg(0x80, 0x02, 0x04), PackageSummary{"PS Mobile", "(Retail)", id}},
      {"handheld_key_03", pkg(0x80, 0x02, 0x03), PackageSummary{"PSP/Vita", "(Retail)", id}},
      {"handheld_key_00", pkg(0x80, 0x02, 0x00), PackageSummary{"PSP/Vita", "(Retail)", id}},
      {"handheld_without_key_byte", cut(pkg(0x80, 0x02, 0x02), 231),
       PackageSummary{"PSP/Vita", "(Retail)", id}},
      {"unknown_platform_as_code", pkg(0x80, 0x03, 0x02), PackageSummary{"03", "(Retail)", id}},
      {"key_id_ignored_for_ps3", pkg(0x80, 0x01, 0x04), PackageSummary{"PS3", "(Retail)", id}},
      {"nul_padded_content_id", pkg(0x80, 0x01, 0x00, "UP0001-SHORT"),
       PackageSummary{"PS3", "(Retail)", padded("UP0001-SHORT", 36)}},
      {"utf8_content_id", pkg(0x80, 0x01, 0x00, "UP0001-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x8E\xAE"),
       PackageSummary{"PS3", "(Retail)",
                      padded("UP0001-\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x8E\xAE", 36)}},
      {"pkg_of_60_bytes", cut(pkg(0x80, 0x01, 0x00), 60),
       PackageSummary{"PS3", "(Retail)", id.substr(0, 12)}},
      {"pkg_of_40_bytes", cut(pkg(0x80, 0x01, 0x00), 40), PackageSummary{"PS3", "(Retail)", ""}},
      {"pkg_of_4_bytes", cut(pkg(0x80, 0x01, 0x00), 4), PackageSummary{"", "()", ""}},
      {"pkg_of_6_bytes", cut(pkg(0x80, 0x01, 0x00), 6), PackageSummary{"", "(Retail)", ""}},
      {"ps4", builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"),
       PackageSummary{"PS4", "(80)", "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"}},
      {"ps4_revision_never_mapped", builder::ps4_header(0x00, "EP0002-CUSA00002_00-X"),
       PackageSummary{"PS4", "(00)", padded("EP0002-CUSA00002_00-X", 36)}},
      {"ps4_of_64_bytes", cut(builder::ps4_header(0x80, "UP0001"), 64), PackageSummary{"PS4", "(80)", ""}},
      {"ps4_of_99_bytes", cut(builder::ps4_header(0x80, std::string(36, 'Z')), 99),
       PackageSummary{"PS4", "(80)", std::string(35, 'Z')}},
      {"lower_case_magic", with_byte(with_byte(with_byte(pkg(0x80, 0x01, 0x00), 1, 'p'), 2, 'k'), 3, 'g'),
       std::nullopt},
      {"no_magic", builder::filler(300, 7), std::nullopt},
      {"empty", {}, std::nullopt},
      {"three_bytes", cut(pkg(0x80, 0x01, 0x00), 3), std::nullopt},
  };
  const TempDir dir;
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(get_pkg_header(dir.write(c.name, c.file)), c.expected) << c.name;
  }
}

TEST(PackageHeader, RefusesContentIdThatIsNotUtf8) {
  const TempDir dir;
  // The bad byte sits first and last in each content ID field, bytes 48 and 83 for PKG and 64 and
  // 99 for PS4, so a check that skipped either end would show.
  const Bytes bad_files[] = {
      with_byte(pkg(0x80, 0x01, 0x00), 48, 0xFF),
      with_byte(pkg(0x80, 0x01, 0x00), 83, 0xE2),  // a sequence cut off by the field's end
      with_byte(builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"), 64, 0xFF),
      with_byte(builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"), 99, 0xC3),
  };
  for (const Bytes& file : bad_files) {
    EXPECT_THROW(get_pkg_header(dir.write("bad.pkg", file)), decode_error);
  }
  // The byte after the field does not complete a sequence cut off inside it.
  Bytes cut_off = with_byte(pkg(0x80, 0x01, 0x00), 83, 0xC3);
  // C3 A9 together are a valid two-byte character, so a reader that took one byte too many would
  // decode this ID without an error.
  cut_off.at(84) = 0xA9;
  EXPECT_THROW(get_pkg_header(dir.write("cut.pkg", cut_off)), decode_error);
}

TEST(PackageHeader, FailsWithTheSystemErrorForFilesItCannotRead) {
  const TempDir dir;
  // Returns 0 when nothing is thrown, which equals none of the error codes expected below. An
  // exception of another type passes through and fails the test.
  const auto error_of = [](const std::string& path) {
    try {
      get_pkg_header(path);
    } catch (const std::system_error& failure) {
      return failure.code().value();
    }
    return 0;
  };
  EXPECT_EQ(error_of(dir.path("missing.pkg")), ENOENT);
  EXPECT_EQ(error_of(dir.path("")), EISDIR);
  EXPECT_EQ(error_of(dir.write("file", Bytes{1}) + "/below"), ENOTDIR);
}

TEST(PackageTail, ReadsTheLastThirtyTwoBytes) {
  const TempDir dir;
  const Bytes exactly_32 = builder::filler(32, 5);
  // With exactly 32 bytes the tail is the whole file, the smallest size that is accepted.
  EXPECT_EQ(get_pkg_npdrm_tail(dir.write("32", exactly_32)), to_hex(exactly_32));
  const Bytes larger = builder::filler(1000, 6);
  EXPECT_EQ(get_pkg_npdrm_tail(dir.write("1000", larger)), to_hex(std::span(larger).last(32)));
  // A tail of zeros is still returned as text; judging it is left to the caller.
  EXPECT_EQ(get_pkg_npdrm_tail(dir.write("zero", Bytes(100, 0))), std::string(64, '0'));
}

// Its place past 4 GiB, where an offset or a size cut to 32 bits would read
// the tail from near the start of the file: a sparse file, so that no
// architecture, emulated ones included, reads gigabytes for it.
TEST(PackageTail, IsReadFromItsPlacePastFourGib) {
  const TempDir dir;
  // This is 4,295,168,225 bytes; cut to 32 bits it would be 200,929, well inside the hole, where
  // the bytes read are zeros and not the tail.
  const std::int64_t size = (std::int64_t{1} << 32) + 3 * std::int64_t{65536} + 4321;
  const Bytes tail = builder::filler(TAIL_SIZE, 8);
  // The file is made 32 bytes short of the full size, and the append below supplies them. Its
  // start gets different filler, so a read from there cannot pass for the tail.
  const std::string path = dir.sparse("large", builder::filler(TAIL_SIZE, 9), size - std::int64_t{TAIL_SIZE});
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  // The temporary stream has been closed by now, so its bytes count in the size. A failed append,
  // which the stream would not report by itself, stops the test here.
  ASSERT_EQ(file_size_of(path), size);
  EXPECT_EQ(get_pkg_npdrm_tail(path), to_hex(tail));
}

TEST(PackageTail, FailsWhenThereAreNotThirtyTwoBytes) {
  const TempDir dir;
  // One byte short of a tail is refused, not returned as a shorter text.
  EXPECT_THROW(get_pkg_npdrm_tail(dir.write("31", builder::filler(31, 5))), std::system_error);
  EXPECT_THROW(get_pkg_npdrm_tail(dir.write("0", {})), std::system_error);
  EXPECT_THROW(get_pkg_npdrm_tail("/dev/null"), std::system_error);
  EXPECT_THROW(get_pkg_npdrm_tail(dir.path("missing")), std::system_error);
  EXPECT_THROW(get_pkg_npdrm_tail(dir.path("")), std::system_error);
}

}  // namespace
}  // namespace tovik
