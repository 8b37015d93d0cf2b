// End-to-end tests of how the tool treats its standard streams: a terminal,
// closed and failing outputs, interruptions and the locale.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "package_builder.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"
#include "version.hpp"

namespace tovik::testing {
namespace {

constexpr std::int64_t SIXTEEN_GIB = std::int64_t{16} << 30;

std::string large_ps4_package(const TempDir& dir) {
  return dir.sparse("large.pkg", builder::ps4_header(0x80, "UP0001-CUSA99999_00-SAMPLEPS4PACKAGE"),
                    SIXTEEN_GIB);
}

std::string intact_package(const TempDir& dir, std::string_view content_id = SAMPLE_CONTENT_ID) {
  const Bytes header = builder::pkg_header(
      {.revision = 0x80, .platform = 0x01, .content_id = std::string(content_id), .key_id = 0x00});
  return dir.write("intact.pkg",
                   builder::with_digest_tail(builder::concatenate(header, builder::filler(600, 9))));
}

TEST(Terminal, ProgressShowsWhileTheDigestRunsAndSigintStopsIt) {
  const TempDir dir;
  const std::string package = large_ps4_package(dir);
  PseudoTerminal terminal;
  Child child(Launch{.arguments = {package}, .stdout_fd = terminal.slave()});
  terminal.close_slave();

  std::string shown;
  ASSERT_TRUE(terminal.read_until(shown, "Calculating SHA1: ", 2)) << shown;
  EXPECT_FALSE(child.has_ended()) << "two progress texts of a 16 GiB digest arrived only at its end";
  child.signal(SIGINT);
  terminal.read_to_end(shown);
  const ToolRun run = child.finish();

  const std::string usage = usage_line();
  const std::regex report(
      "   Package Type : PS4 \\(80\\)\n"
      "     Content ID : UP0001-CUSA99999_00-SAMPLEPS4PACKAGE\n"
      "(Calculating SHA1: [0-9]+%\r)+");
  ASSERT_GT(shown.size(), usage.size());
  EXPECT_TRUE(std::regex_match(shown.substr(0, shown.size() - usage.size()), report)) << shown;
  EXPECT_EQ(shown.substr(shown.size() - usage.size()), usage);
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.err, "");
}

TEST(Terminal, InterruptDuringTheVersionTextEndsTheRunAsKilledBySigintAfterIt) {
  const std::string strace = TOVIK_STRACE;
  if (!std::filesystem::exists(strace)) {
    GTEST_SKIP() << "strace is not installed";
  }
  PseudoTerminal terminal;
  const std::string terminal_path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(terminal.slave())).string();
  // The version text goes out whole in the final delivery, one write; SIGINT
  // comes as it returns.
  Child child(
      Launch{.arguments = {"--version"},
             .stdout_fd = terminal.slave(),
             .prefix = strace_prefix(strace, "/dev/null",
                                     {"-P", terminal_path, "-e", "inject=write:signal=SIGINT:when=1"})});
  terminal.close_slave();
  std::string shown;
  terminal.read_to_end(shown);
  const ToolRun run = child.finish();
  EXPECT_EQ(shown.substr(0, shown.find('\n') + 1),
            "tovik " TOVIK_VERSION " - Copyright (C) 2026 the tovik developers\n");
  EXPECT_EQ(occurrences(shown, "\n"), 6U) << shown;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.signal, SIGINT);
}

TEST(Streams, ClosedStandardStreamsAreNoError) {
  const TempDir dir;
  const std::string package = intact_package(dir);
  const ToolRun stdout_closed = run_tool(Launch{.arguments = {package}, .close_stdout = true});
  EXPECT_EQ(stdout_closed.status, 0);
  EXPECT_EQ(stdout_closed.err, "");
  // Were descriptor 1 left closed, the package would be opened on it and the
  // report written to a read-only descriptor: the run would end with 120.
  const ToolRun all_closed = run_tool(Launch{.arguments = {package}, .close_all_standard_streams = true});
  EXPECT_EQ(all_closed.status, 0);
}

TEST(Streams, UndeliverableOutputEndsWithStatus120AndANotice) {
  const TempDir dir;
  const std::string package = intact_package(dir);

  Pipe pipe;
  pipe.close_reader();  // the reader has gone before anything is written
  const ToolRun to_closed_pipe = run_tool(Launch{.arguments = {package}, .stdout_fd = pipe.writer()});
  EXPECT_EQ(to_closed_pipe.status, 120);
  EXPECT_EQ(to_closed_pipe.err, lost_output_notice(EPIPE));

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const ToolRun to_full_disk = run_tool(Launch{.arguments = {package}, .stdout_fd = full});
  ::close(full);
  EXPECT_EQ(to_full_disk.status, 120);
  EXPECT_EQ(to_full_disk.err, lost_output_notice(ENOSPC));
}

TEST(Streams, ContentIdIsWrittenInTheLocaleCharacterSet) {
  const TempDir dir;
  const std::string id = "UP0001-TOVK00001_00-CAF\xC3\x89-\xE2\x82\xAC";
  const std::string package = intact_package(dir, id);
  const std::string type = "   Package Type : PS3 (Retail)\n";
  const std::string usage = usage_line();

  const ToolRun utf8 = run_tool(Launch{.arguments = {package}, .locale = "C.UTF-8"});
  EXPECT_EQ(utf8.out.substr(0, type.size()), type);
  EXPECT_NE(utf8.out.find("     Content ID : " + id + std::string(36 - id.size(), '\0') + "\n"),
            std::string::npos);
  EXPECT_EQ(utf8.status, 0);

  // ASCII cannot show the content ID: that write fails whole, the check with it.
  const ToolRun ascii = run_tool(Launch{.arguments = {package}, .locale = "C"});
  EXPECT_EQ(ascii.out, type + usage);
  EXPECT_EQ(ascii.status, 2);

  // A tag character (U+E0041), which iconv drops from ASCII without a word,
  // fails that write all the same.
  const ToolRun tag = run_tool(
      Launch{.arguments = {intact_package(dir, "UP0001-TOVK00001_00-\xF3\xA0\x81\x81")}, .locale = "C"});
  EXPECT_EQ(tag.out, type + usage);
  EXPECT_EQ(tag.status, 2);

  // A locale that does not exist leaves the "C" locale in place.
  const ToolRun unknown = run_tool(Launch{.arguments = {package}, .locale = "xx_NO.SUCH-LOCALE"});
  EXPECT_EQ(unknown.out, type + usage);

  const ToolRun ascii_id = run_tool(Launch{.arguments = {intact_package(dir)}, .locale = "C"});
  EXPECT_EQ(ascii_id.status, 0);
  EXPECT_NE(ascii_id.out.find("Checksums match!"), std::string::npos);
}

TEST(Streams, C1ControlInTheContentIdIsEscapedUnderTheCLocale) {
  // U+0085 has no place in ASCII; spelled out first, it needs none.
  const TempDir dir;
  const std::string id = "UP0001-TOVK00001_00-\xC2\x85NEXT";
  const ToolRun run = run_tool(Launch{.arguments = {intact_package(dir, id)}, .locale = "C"});
  const std::string shown = "UP0001-TOVK00001_00-\\x85NEXT" + std::string(36 - id.size(), '\0');
  EXPECT_NE(run.out.find("     Content ID : " + shown + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Checksums match!"), std::string::npos);
  EXPECT_EQ(run.status, 0);
}

/// A locale made with the build's localedef in `dir` (for LOCPATH): `name`
/// from the source `source` and the character map `charmap`, in the byte
/// order of the tool, whose architecture this program is built for (an
/// emulated tool's need not be the machine's, which localedef writes by
/// default). Returns why it could not be made, or "" once it is.
std::string make_locale(const TempDir& dir, const std::string& name, const std::string& source,
                        const std::string& charmap) {
  const std::string localedef = TOVIK_LOCALEDEF;
  if (!std::filesystem::exists(localedef)) {
    return "localedef is not installed";
  }
  if (!std::filesystem::exists("/usr/share/i18n/locales/" + source)) {
    return "the locale source " + source + " is not installed (Debian package locales)";
  }
  const char* byte_order = std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
  // sh -c runs localedef with the words after the script, each as it is,
  // and leaves the tool's words after those unused.
  const ToolRun made = run_tool(Launch{.prefix = {"/bin/sh", "-c", R"(exec "$0" "$1" -i "$2" -f "$3" "$4")",
                                                  localedef, byte_order, source, charmap, dir.path(name)}});
  // localedef may end with status 1 for warnings about a locale it made.
  if (!std::filesystem::exists(dir.path(name) + "/LC_CTYPE")) {
    return "localedef could not make " + name + ": " + made.err;
  }
  return "";
}

std::vector<std::string> with_locale_path(const TempDir& dir, std::vector<std::string> prefix = {}) {
  prefix.insert(prefix.begin(), {"/usr/bin/env", "LOCPATH=" + dir.path("")});
  return prefix;
}

// Only LC_CTYPE is taken from the environment: the notices on standard error
// are the tool's own English text, the system's error text included, while
// the content ID is written in the locale's character set.
TEST(Locale, NoticeStaysInEnglishWhileTheContentIdGoesThroughTheLocale) {
  const TempDir dir;
  const std::string why = make_locale(dir, "de_DE.UTF-8", "de_DE", "UTF-8");
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  if (!std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/libc.mo")) {
    GTEST_SKIP() << "without the C library's German messages (Debian package libc-l10n) the test cannot tell";
  }
  const std::string id = "UP0001-TOVK00001_00-CAF\xC3\x89";
  const std::string start =
      "   Package Type : PS3 (Retail)\n     Content ID : " + id + std::string(36 - id.size(), '\0') + "\n";
  const std::string report = dir.path("report.txt");
  const int file = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  // The file takes the first two lines, and then nothing: EFBIG.
  const ToolRun run =
      run_tool(Launch{.arguments = {intact_package(dir, id)},
                      .locale = "de_DE.UTF-8",
                      .stdout_fd = file,
                      .prefix = with_locale_path(
                          dir, {"/usr/bin/prlimit", "--fsize=" + std::to_string(start.size()), "--"})});
  ::close(file);
  EXPECT_EQ(run.err, lost_output_notice(EFBIG));
  EXPECT_EQ(run.status, 120);
  EXPECT_EQ(read_file(report), start);
}

/// The paths that the tool's run with `launch`, traced by strace into
/// `trace`, names in its calls on files (opened, looked at, executed).
std::set<std::string> paths_named(Launch launch, const std::string& trace) {
  std::vector<std::string> prefix = strace_prefix(TOVIK_STRACE, trace, {"-e", "trace=%file"});
  launch.prefix.insert(launch.prefix.end(), prefix.begin(), prefix.end());
  const ToolRun run = run_tool(launch);
  if (run.status != 0) {
    throw std::runtime_error("the traced run ended with " + std::to_string(run.status) + ": " + run.err);
  }
  std::set<std::string> paths;
  std::ifstream lines(trace);
  const std::regex first_path("\\(([A-Z_]+, )?\"([^\"]*)\"");
  std::smatch found;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, found, first_path)) {
      paths.insert(found[2]);
    }
  }
  return paths;
}

// A content ID of ASCII letters, digits, '-', '_' and NUL is the same in
// every character set that a locale is made of: it is written without the
// locale set up or a conversion. Run in a locale of ISO-8859-1, made with
// localedef under LOCPATH, its check names no file under LOCPATH, nor any
// file that the same check names in the C locale. A content ID that needs
// converting sets the locale up, which reads it from LOCPATH, and is written
// in ISO-8859-1.
TEST(Locale, IsSetUpOnlyForAContentIdThatNeedsConverting) {
  if (!std::filesystem::exists(TOVIK_STRACE)) {
    GTEST_SKIP() << "strace is not installed";
  }
  if (!tool_emulator().empty()) {
    GTEST_SKIP()
        << "the tool runs under an emulator, whose own files strace would see (qemu sets a locale up)";
  }
  const TempDir dir;
  const TempDir locales;
  const std::string why = make_locale(locales, "de_DE.ISO-8859-1", "de_DE", "ISO-8859-1");
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string locale_path = locales.path("");
  const auto under_locale_path = [&](const std::set<std::string>& paths) {
    return std::count_if(paths.begin(), paths.end(),
                         [&](const std::string& path) { return path.starts_with(locale_path); });
  };

  const std::string invariant = intact_package(dir, std::string("UP0001-TOVK00001_00-SAMPLE\0PS3", 30));
  const std::set<std::string> in_c =
      paths_named(Launch{.arguments = {invariant}, .locale = "C"}, dir.path("c.trace"));
  const std::set<std::string> in_latin1 = paths_named(
      Launch{.arguments = {invariant}, .locale = "de_DE.ISO-8859-1", .prefix = with_locale_path(locales)},
      dir.path("latin1.trace"));
  EXPECT_EQ(under_locale_path(in_latin1), 0) << "the locale was set up for a content ID that needs none";
  for (const std::string& path : in_latin1) {
    EXPECT_TRUE(in_c.contains(path)) << path << " is named in the locale alone";
  }

  const std::string converted = dir.path("converted.pkg");
  std::filesystem::rename(intact_package(dir, "UP0001-TOVK00001_00-CAF\xC3\x89"), converted);
  const std::set<std::string> converting = paths_named(
      Launch{.arguments = {converted}, .locale = "de_DE.ISO-8859-1", .prefix = with_locale_path(locales)},
      dir.path("converting.trace"));
  EXPECT_GT(under_locale_path(converting), 0) << "the locale was not set up for a content ID that needs it";
  const ToolRun run = run_tool(
      Launch{.arguments = {converted}, .locale = "de_DE.ISO-8859-1", .prefix = with_locale_path(locales)});
  EXPECT_NE(run.out.find("     Content ID : UP0001-TOVK00001_00-CAF\xC9"), std::string::npos) << run.out;
}

TEST(Locale, ContentIdThatGrowsInTheLocaleCharacterSetIsWrittenWhole) {
  const TempDir dir;
  const std::string why = make_locale(dir, "ja_JP.EUC-JP", "ja_JP", "EUC-JP");
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  // The whole field: "UP" and seventeen e-acute, two bytes each in UTF-8 and
  // three in EUC-JP.
  std::string id = "UP";
  std::string encoded = "UP";
  for (int i = 0; i < 17; ++i) {
    id += "\xC3\xA9";
    encoded += "\x8F\xAB\xB1";
  }
  const ToolRun run = run_tool(Launch{
      .arguments = {intact_package(dir, id)}, .locale = "ja_JP.EUC-JP", .prefix = with_locale_path(dir)});
  EXPECT_NE(run.out.find("     Content ID : " + encoded + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Checksums match!"), std::string::npos);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tovik::testing
