// End-to-end tests of the tovik binary: what it writes to standard output,
// byte for byte, and the status it ends with.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "hex_text.hpp"
#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"
#include "version.hpp"

namespace tovik::testing {
namespace {

// The same bytes as GRN, WARN, FAIL and CLR in COL, spelled out again, so the expected reports do
// not follow a change made there.
constexpr std::string_view GREEN = "\x1b[38;5;41m";
constexpr std::string_view AMBER = "\x1b[38;5;178m";
constexpr std::string_view RED = "\x1b[38;5;203m";
constexpr std::string_view RESET = "\x1b[0m";
// The builder's header takes 232 bytes and the tail 32, so 832 bytes are digested. PROGRESS
// depends on that sum: with another body size its percentage has to be worked out again.
constexpr std::size_t BODY_SIZE = 600;  // with the header and the tail, a file of 864 bytes
// Before the only block of an 864-byte package: 100 - 100 * 832 / 864 = 3.7.
constexpr std::string_view PROGRESS = "Calculating SHA1: 4%\r";

// Everything before the tail: header and body, 832 bytes. Callers digest exactly this and then
// append a tail of their choice. The revision is fixed at 0x80, which the expected type lines show
// as "(Retail)".
Bytes pkg_content(std::uint8_t platform, std::uint8_t key_id,
                  std::string_view content_id = SAMPLE_CONTENT_ID) {
  const Bytes header = builder::pkg_header(
      {.revision = 0x80, .platform = platform, .content_id = std::string(content_id), .key_id = key_id});
  return builder::concatenate(header, builder::filler(BODY_SIZE, 9));
}

// Joins the two parts and fills up with zeros to the 32 bytes of a tail; longer input would be
// cut. The padding starts at byte 20 only if `digest_part` is 20 bytes long: 20 zeros and
// "padding" make 27 bytes, and five zeros follow.
Bytes tail_of(std::string_view digest_part, std::string_view padding_part) {
  Bytes tail = builder::concatenate(bytes_of(digest_part), bytes_of(padding_part));
  tail.resize(32, 0);
  return tail;
}

// One report line. Each name passed in brings its own leading spaces and colon and is 18
// characters long, so the values line up in one column.
std::string label(std::string_view name, std::string_view value) {
  return std::string(name) + std::string(value) + "\n";
}
std::string type_line(std::string_view type) { return label("   Package Type : ", type); }
std::string id_line(std::string_view id = SAMPLE_CONTENT_ID) { return label("     Content ID : ", id); }
std::string calculated(std::string_view digest) { return label("Calculated SHA1 : ", digest); }
// Takes the place of the "Package Digest" line when the tail is not accepted as a digest. It shows
// all 32 bytes of the tail, padding included, where the digest line shows only the first 20. Only
// the word "Notice:" is coloured.
std::string notice_and_tail(std::span<const std::uint8_t> tail) {
  return std::string(AMBER) + "Notice:" + std::string(RESET) +
         " Package does not seem to contain an embedded Package Digest for comparison:\n" +
         label("   Package Tail : ", to_hex(tail));
}
// The verdict is the last line of a report that has one. The reset comes before the newline, so
// the colour does not run into the next line.
std::string match() { return std::string(GREEN) + "Checksums match!" + std::string(RESET) + "\n"; }
std::string mismatch() { return std::string(RED) + "Checksums do not match!" + std::string(RESET) + "\n"; }

// One package and the whole run expected of it. `name` is both the file's name in the temporary
// directory and the label of a failed expectation.
struct CheckCase {
  const char* name;
  Bytes file;
  std::string out;
  int status;
};

// Covers the two decisions taken on a tail. Zero padding after a digest that is not all zeros
// gives a "Package Digest" line, anything else the notice. A verdict follows unless the whole tail
// is zero, so a tail can get the notice and still be compared. Status 0 stands for a match or for
// nothing to compare, 1 for a mismatch, 2 for a run that ends in the usage line.
std::vector<CheckCase> check_cases() {
  const Bytes content = pkg_content(0x01, 0x00);
  const std::string digest = builder::sha1_hex(content);
  Bytes corrupt = builder::with_digest_tail(content);
  // Byte 400 lies in the body, which spans bytes 232 to 831, so the type and content ID lines stay
  // as they were. The tail still holds the digest of the intact content.
  corrupt.at(400) ^= 0x40U;
  // The expected digest covers the changed content without its tail, as the tool's does.
  const std::string corrupt_digest = builder::sha1_hex(std::span(corrupt).first(content.size()));

  // A tail without any digest: the report ends after the calculated one, with no verdict and
  // status 0.
  const Bytes zero_tail(32, 0);
  // The 20 bytes of the digest are right, but the last byte of the padding is set. The report
  // gives the notice instead of the digest line, yet the comparison still runs and matches.
  Bytes right_digest_dirty_padding = builder::sha1(content);
  right_digest_dirty_padding.resize(32, 0);
  right_digest_dirty_padding[31] = 0x01;
  // The first byte after the digest is padding too: its high nibble alone
  // makes the padding dirty.
  Bytes right_digest_dirty_first_padding_byte = builder::sha1(content);
  right_digest_dirty_first_padding_byte.resize(32, 0);
  right_digest_dirty_first_padding_byte[20] = 0x10;
  // The last byte of the digest is part of it: not an all-zero digest.
  Bytes digest_zero_but_its_last_byte(32, 0);
  digest_zero_but_its_last_byte[19] = 0x01;
  // The length is given explicitly because a literal of NUL characters would convert to an empty
  // view. The digest part is all zeros but the tail is not, so it is compared and does not match.
  const Bytes zero_digest_dirty_padding = tail_of(std::string(20, '\0'), "padding");

  // This package gets no tail: the header of 264 bytes and the body already make 864. Its report
  // has neither a digest line nor a notice nor a verdict.
  const Bytes ps4 = builder::concatenate(builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"),
                                         builder::filler(BODY_SIZE, 9));
  // Expected texts follow the order of the report: type, content ID, digest or notice, progress,
  // calculated digest, verdict. The last entry has an intact tail, but its platform code is
  // printed as a bare number and the run stops with the usage line before any digest.
  std::vector<CheckCase> cases = {
      {"intact_ps3", builder::with_digest_tail(content),
       type_line("PS3 (Retail)") + id_line() + label(" Package Digest : ", digest) + std::string(PROGRESS) +
           calculated(digest) + match(),
       0},
      {"corrupt_ps3", corrupt,
       type_line("PS3 (Retail)") + id_line() + label(" Package Digest : ", digest) + std::string(PROGRESS) +
           calculated(corrupt_digest) + mismatch(),
       1},
      {"zero_tail", builder::with_tail(content, zero_tail),
       type_line("PS3 (Retail)") + id_line() + notice_and_tail(zero_tail) + std::string(PROGRESS) +
           calculated(digest),
       0},
      {"right_digest_dirty_padding", builder::with_tail(content, right_digest_dirty_padding),
       type_line("PS3 (Retail)") + id_line() + notice_and_tail(right_digest_dirty_padding) +
           std::string(PROGRESS) + calculated(digest) + match(),
       0},
      {"right_digest_dirty_first_padding_byte",
       builder::with_tail(content, right_digest_dirty_first_padding_byte),
       type_line("PS3 (Retail)") + id_line() + notice_and_tail(right_digest_dirty_first_padding_byte) +
           std::string(PROGRESS) + calculated(digest) + match(),
       0},
      {"digest_zero_but_its_last_byte", builder::with_tail(content, digest_zero_but_its_last_byte),
       type_line("PS3 (Retail)") + id_line() +
           label(" Package Digest : ", to_hex(std::span(digest_zero_but_its_last_byte).first(20))) +
           std::string(PROGRESS) + calculated(digest) + mismatch(),
       1},
      {"zero_digest_dirty_padding", builder::with_tail(content, zero_digest_dirty_padding),
       type_line("PS3 (Retail)") + id_line() + notice_and_tail(zero_digest_dirty_padding) +
           std::string(PROGRESS) + calculated(digest) + mismatch(),
       1},
      // The whole file is digested, so the first text is 0 of 864 bytes.
      {"ps4", ps4,
       type_line("PS4 (80)") + id_line("UP0001-CUSA99999_00-SAMPLEPS4PACKAGE") + "Calculating SHA1: 0%\r" +
           calculated(builder::sha1_hex(ps4)),
       0},
      {"platform_without_digest_rule", builder::with_digest_tail(pkg_content(0x03, 0x02)),
       type_line("03 (Retail)") + id_line() + usage_line(), 2},
  };
  // Every handheld type that code 02 and its key ID name carries a digest too.
  const std::pair<std::uint8_t, std::string_view> handhelds[] = {
      {0x01, "PSP"}, {0x02, "PS Vita"}, {0x04, "PS Mobile"}, {0x03, "PSP/Vita"}};
  // The four cases share one name, so a failure message tells them apart only by the type line in
  // the output. They can share it as a file name because the test runs each case before it writes
  // the next file.
  for (const auto& [key_id, type] : handhelds) {
    const Bytes handheld = pkg_content(0x02, key_id);
    const std::string handheld_digest = builder::sha1_hex(handheld);
    cases.push_back({"intact_handheld", builder::with_digest_tail(handheld),
                     type_line(std::string(type) + " (Retail)") + id_line() +
                         label(" Package Digest : ", handheld_digest) + std::string(PROGRESS) +
                         calculated(handheld_digest) + match(),
                     0});
  }
  return cases;
}

TEST(Check, WritesTheReportForEachKindOfTail) {
  const TempDir dir;
  for (const CheckCase& c : check_cases()) {
    // Expectations, not assertions, so that one failing case does not hide those after it.
    const ToolRun run = run_tool({dir.write(c.name, c.file)});
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST(Check, WritesOnlyTheUsageLineWhenThereIsNoReportToGive) {
  const TempDir dir;
  const Bytes content = pkg_content(0x01, 0x00);
  Bytes not_utf8 = builder::with_digest_tail(content);
  // Byte 50 lies in the content ID, and 0xC0 occurs in no valid UTF-8 text. The change also makes
  // the tail's digest wrong, which does not show: the run ends before the report starts.
  not_utf8.at(50) = 0xC0;
  // Names label the failures; the second value is the tool's argument. The file of 31 bytes is one
  // short of a tail. "-h" is no option of the tool, so it is taken as a path, and the case needs
  // no file of that name in the working directory.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", dir.path("missing.pkg")},
      {"directory", dir.path("")},
      {"no_magic", dir.write("no_magic", builder::filler(5000, 3))},
      {"empty", dir.write("empty", {})},
      {"content_id_not_utf8", dir.write("not_utf8", not_utf8)},
      {"shorter_than_tail", dir.write("31_bytes", Bytes(content.begin(), content.begin() + 31))},
      {"option_like_name", "-h"},
      {"empty_name", ""},
  };
  for (const auto& [name, path] : cases) {
    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.out, usage_line()) << name;
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err, "") << name;
  }
  // The type is written out because run_tool() also takes a Launch, and bare empty braces would
  // fit both.
  const ToolRun no_argument = run_tool(std::vector<std::string>{});
  EXPECT_EQ(no_argument.out, usage_line());
  EXPECT_EQ(no_argument.status, 2);
}

TEST(Check, PackageWithNothingBeforeItsTailFailsAfterItsReportLines) {
  const TempDir dir;
  const Bytes header = pkg_content(0x01, 0x00);
  // The first 32 bytes of the header are at once the start of the package and its tail. The
  // platform can be read, the content ID lies past the end and comes out empty, and the first 20
  // bytes pass for a digest. Nothing is left to digest, so the usage line follows the lines
  // already written.
  const Bytes only_tail(header.begin(), header.begin() + 32);
  const ToolRun run = run_tool({dir.write("32_bytes", only_tail)});
  EXPECT_EQ(run.out, type_line("PS3 (Retail)") + id_line("") +
                         label(" Package Digest : ", to_hex(std::span(only_tail).first(20))) + usage_line());
  EXPECT_EQ(run.status, 2);
}

TEST(Check, ContentIdCannotWriteToTheTerminal) {
  const TempDir dir;
  // Erases the line, forges a green "OK" and hides what follows. The last two bytes are the UTF-8
  // form of U+009B, a single character that terminals may take for ESC and "[".
  const std::string hostile = "\x1b[2K\r\x1b[38;5;41mOK\x1b[0m\n\x1b[8m\xC2\x9B";
  const Bytes content = pkg_content(0x01, 0x00, hostile);
  const ToolRun run = run_tool({dir.write("hostile", builder::with_digest_tail(content))});
  // Control characters appear as \x and two hex digits of the code point, so the two bytes of
  // U+009B become one \x9B. The ID field is 36 bytes and the hostile text 28, so eight NULs
  // follow, which are written unchanged.
  const std::string shown =
      "\\x1B[2K\\x0D\\x1B[38;5;41mOK\\x1B[0m\\x0A\\x1B[8m\\x9B" + std::string(36 - hostile.size(), '\0');
  EXPECT_EQ(run.out, type_line("PS3 (Retail)") + id_line(shown) +
                         label(" Package Digest : ", builder::sha1_hex(content)) + std::string(PROGRESS) +
                         calculated(builder::sha1_hex(content)) + match());
  EXPECT_EQ(run.status, 0);
}

TEST(Check, OpenSslConfigurationDoesNotReachTheCheck) {
  // A configuration that asks every algorithm of a FIPS provider, which is
  // not there: a libcrypto that read it would have no SHA-1 to give. No
  // variable but the locale's changes what the tool does.
  const TempDir dir;
  const std::string config = dir.path("openssl.cnf");
  builder::write_file(config, bytes_of("openssl_conf = init\n[init]\nalg_section = algorithms\n"
                                       "[algorithms]\ndefault_properties = fips=yes\n"));
  const Bytes content = pkg_content(0x01, 0x00);
  const std::string path = dir.write("intact", builder::with_digest_tail(content));
  // env sets the variable for the tool alone; the environment of the test process stays as it is.
  const ToolRun run =
      run_tool(Launch{.arguments = {path}, .prefix = {"/usr/bin/env", "OPENSSL_CONF=" + config}});
  EXPECT_EQ(run.out, type_line("PS3 (Retail)") + id_line() +
                         label(" Package Digest : ", builder::sha1_hex(content)) + std::string(PROGRESS) +
                         calculated(builder::sha1_hex(content)) + match());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// Nettle reads two variables of its own, as in every program linked with it:
// which of the CPU's instructions to digest with, and whether to name its
// choice on standard error. The report stays as it is: without the SHA
// instructions the digest of several blocks is still the one the test's
// own SHA-1 (with them, where the CPU has them) computes.
TEST(Check, NettlesOwnVariablesLeaveTheReportAsItIs) {
  const TempDir dir;
  // 832 + 196608 + 4321 = 201761 bytes, which end 33 bytes into a SHA-1 block of 64, so both whole
  // blocks and a partial last one are digested.
  const Bytes content = builder::concatenate(pkg_content(0x01, 0x00), builder::filler((3 * 65536) + 4321, 7));
  const std::string path = dir.write("intact", builder::with_digest_tail(content));
  const ToolRun plain = run_tool({path});
  // The plain run has to be right first, or the comparisons below would only show that the runs
  // agree. Only the end is searched for, which leaves the progress texts of the larger file out of
  // the expectation.
  ASSERT_NE(plain.out.find(calculated(builder::sha1_hex(content)) + match()), std::string::npos) << plain.out;
  for (const char* setting : {"NETTLE_FAT_OVERRIDE=none", "NETTLE_FAT_VERBOSE=1"}) {
    SCOPED_TRACE(setting);
    // Standard error is not compared here, since the verbose setting writes to it.
    const ToolRun run = run_tool(Launch{.arguments = {path}, .prefix = {"/usr/bin/env", setting}});
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Check, FurtherWordsAreIgnored) {
  const TempDir dir;
  const std::string path = dir.write("intact", builder::with_digest_tail(pkg_content(0x01, 0x00)));
  const ToolRun alone = run_tool({path});
  // Only the first argument decides: after a path, even "--version" has no effect.
  const ToolRun with_more = run_tool({path, "--version", "extra"});
  EXPECT_EQ(with_more.out, alone.out);
  EXPECT_EQ(with_more.status, 0);
}

TEST(Check, StandardOutputToAFileKeepsStyleCodesAndProgressTexts) {
  const TempDir dir;
  const Bytes content = pkg_content(0x01, 0x00);
  const std::string path = dir.write("intact", builder::with_digest_tail(content));
  const std::string report = dir.path("report.txt");
  const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const ToolRun run = run_tool(Launch{.arguments = {path}, .stdout_fd = fd});
  ::close(fd);
  // The report is read back from the file once the tool has ended. The progress text ends in a
  // carriage return without a newline, so in the file it stands directly before the calculated
  // digest.
  EXPECT_EQ(read_file(report), type_line("PS3 (Retail)") + id_line() +
                                   label(" Package Digest : ", builder::sha1_hex(content)) +
                                   std::string(PROGRESS) + calculated(builder::sha1_hex(content)) + match());
  EXPECT_EQ(run.status, 0);
}

// The licence file that the build names (TOVIK_LICENCE_FILE); the tests of
// the install and of the package check that the licence is there.
std::string version_text() {
  // The macros have to be string literals, since they are joined with their neighbours at compile
  // time.
  return "tovik " TOVIK_VERSION
         " - Copyright (C) 2026 the tovik developers\n"
         "Licensed under the MIT License; the full terms are in LICENSE in the source\n"
         "and, where this build installs them, in\n" TOVIK_LICENCE_FILE
         "\n"
         "This is free software: you may use, change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

TEST(CommandLine, VersionTextForExactlyTheTwoVersionWords) {
  // The version word counts only as the first argument, and what follows is ignored: "-v
  // package.pkg" does not look at the package.
  const std::vector<std::vector<std::string>> version_requests = {
      {"--version"}, {"-v"}, {"-v", "package.pkg"}, {"--version", "--version", "x"}};
  for (const auto& arguments : version_requests) {
    const ToolRun run = run_tool(arguments);
    EXPECT_EQ(run.out, version_text()) << arguments[0];
    EXPECT_EQ(run.status, 0);
  }
  // Case, dashes and a trailing space all count. A word that is not an exact match is taken as the
  // path of a package, and as no such file exists the usage line follows.
  for (const char* near_miss : {"--Version", "-V", "---version", "-version", "--version ", "--help"}) {
    const ToolRun run = run_tool(std::vector<std::string>{near_miss});
    EXPECT_EQ(run.out, usage_line()) << near_miss;
    EXPECT_EQ(run.status, 2) << near_miss;
  }
}

TEST(CommandLine, UsageLineHoldsTheProgramNameAsReceived) {
  // The third name holds a byte that is not valid UTF-8 and an escape sequence. Unlike a content
  // ID, the program name is expected back without escaping.
  for (const std::string& name :
       {std::string("./tovik"), std::string("/opt/bin/tovik"), std::string("tov\xFFik \x1b[1m")}) {
    const ToolRun run = run_tool(Launch{.arguments = {}, .program_name = name});
    EXPECT_EQ(run.out, usage_line(name));
    EXPECT_EQ(run.status, 2);
  }
  // Found through the search path, the tool receives its bare name, so the usage line holds no
  // directory.
  const ToolRun found = run_tool(Launch{.through_search_path = true});
  EXPECT_EQ(found.out, usage_line("tovik"));
}

}  // namespace
}  // namespace tovik::testing
