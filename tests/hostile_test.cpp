// End-to-end tests of the tovik binary on files that are not what they claim
// to be: odd kinds of file, packages cut short at every length, and content
// IDs made to break the decoder or the terminal. Every run must end on its
// own, promptly, with its report or the usage line and a status that says so.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "package_builder.hpp"
#include "package_readers.hpp"
#include "run_tool.hpp"
#include "test_support.hpp"

namespace tovik::testing {
namespace {

constexpr std::chrono::seconds PROMPTLY(20);

Bytes intact_pkg(std::uint8_t platform, std::uint8_t key_id,
                 std::string_view content_id = SAMPLE_CONTENT_ID) {
  const Bytes header = builder::pkg_header(
      {.revision = 0x80, .platform = platform, .content_id = std::string(content_id), .key_id = key_id});
  return builder::with_digest_tail(builder::concatenate(header, builder::filler(100, 5)));
}

ToolRun run_promptly(const std::string& path) {
  return run_tool(Launch{.arguments = {path}, .limit = PROMPTLY});
}

/// Keeps a writer on a FIFO for as long as it lives, so that a reader of it
/// would wait for data instead of seeing its end.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() { ::close(fd_); }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
};

TEST(Files, SymbolicLinkToAPackageIsFollowed) {
  const TempDir dir;
  const std::string package = dir.write("intact.pkg", intact_pkg(0x01, 0x00));
  std::filesystem::create_symlink(package, dir.path("link.pkg"));
  const ToolRun direct = run_tool({package});
  const ToolRun linked = run_tool({dir.path("link.pkg")});
  EXPECT_NE(direct.out.find("Checksums match!"), std::string::npos) << direct.out;
  EXPECT_EQ(linked.out, direct.out);
  EXPECT_EQ(linked.status, 0);
}

TEST(Files, WhatCannotBeReadAsAPackageEndsPromptlyWithTheUsageLine) {
  const TempDir dir;
  const std::string package = dir.write("intact.pkg", intact_pkg(0x01, 0x00));
  std::filesystem::create_symlink(dir.path("loop-b"), dir.path("loop-a"));
  std::filesystem::create_symlink(dir.path("loop-a"), dir.path("loop-b"));
  ASSERT_EQ(::mkfifo(dir.path("fifo-with-writer").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.path("fifo-alone").c_str(), 0600), 0);
  const FifoWriter writer(dir.path("fifo-with-writer"));
  ASSERT_TRUE(writer.is_open());

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"symbolic link loop", dir.path("loop-a")},
      {"path through a file", package + "/inner.pkg"},
      {"FIFO whose writer stays", dir.path("fifo-with-writer")},
      {"FIFO without a writer", dir.path("fifo-alone")},
      {"endless device", "/dev/zero"},
      {"empty device", "/dev/null"},
  };
  for (const auto& [name, path] : cases) {
    const ToolRun run = run_promptly(path);
    EXPECT_FALSE(run.timed_out) << name << " held the tool up";
    EXPECT_EQ(run.out, usage_line()) << name;
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

/// Field `index` of /proc/PID/stat after the command's name, counted from
/// the state (0); empty once the process is gone.
std::string stat_field(pid_t pid, std::size_t index) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name is in parentheses, and may hold blanks and parentheses itself.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) {
    return "";
  }
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (std::size_t at = 0; at <= index; ++at) {
    if (!(fields >> field)) {
      return "";
    }
  }
  return field;
}

/// The state letter of process `pid` ('S' for sleeping); '?' once it is gone.
char state_of(pid_t pid) {
  const std::string state = stat_field(pid, 0);
  return state.empty() ? '?' : state[0];
}

/// Whether process `pid` has `path` open.
bool has_open(pid_t pid, const std::string& path) {
  std::error_code failed;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, failed)) {
    if (std::filesystem::read_symlink(entry.path(), failed) == path) {
      return true;
    }
  }
  return false;
}

/// Waits until `child` has `path` open and sleeps, which it can only do
/// there reading it; false when it ends first, or not within PROMPTLY.
bool waits_reading(Child& child, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + PROMPTLY;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.has_ended()) {
      return false;
    }
    if (has_open(child.pid(), path) && state_of(child.pid()) == 'S') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

/// What arrives at `fd` within a second, up to `count` bytes.
Bytes read_within_a_second(int fd, std::size_t count) {
  Bytes read(count);
  std::size_t filled = 0;
  pollfd ready{.fd = fd, .events = POLLIN};
  while (filled < count && ::poll(&ready, 1, 1000) == 1) {
    const ssize_t got = ::read(fd, read.data() + filled, count - filled);
    if (got <= 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  read.resize(filled);
  return read;
}

// Unlike /dev/zero and /dev/null, a terminal honours O_NONBLOCK, which the
// package is opened with so that a FIFO's open does not wait. Named as the
// package, a terminal is read as cat reads it: the tool waits for its bytes
// and takes the header's worth. It cannot be positioned to its tail, so the
// check ends there, and the rest is left for the next reader.
TEST(Files, TerminalNamedAsThePackageIsWaitedForAndReadAsAnyReaderReadsIt) {
  PseudoTerminal terminal;
  const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(terminal.slave()));
  Child child(Launch{.arguments = {path}, .limit = PROMPTLY});
  ASSERT_TRUE(waits_reading(child, path)) << "the tool did not wait for the terminal's bytes";

  const Bytes package = intact_pkg(0x01, 0x00);
  ASSERT_GT(package.size(), HEADER_SIZE);
  ASSERT_EQ(::write(terminal.master(), package.data(), package.size()), static_cast<ssize_t>(package.size()));
  const ToolRun run = child.finish();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, usage_line());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
  const Bytes rest(package.begin() + static_cast<std::ptrdiff_t>(HEADER_SIZE), package.end());
  EXPECT_EQ(read_within_a_second(terminal.slave(), package.size()), rest);
}

// A session leader without a controlling terminal (a daemon, a cron job, a
// command started by setsid) acquires the first terminal it opens, unless it
// opens it with O_NOCTTY. Named as the package, a terminal stays no one's.
TEST(Files, TerminalNamedAsThePackageDoesNotBecomeTheControllingTerminal) {
  PseudoTerminal terminal;
  const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(terminal.slave()));
  Child child(Launch{.arguments = {path}, .prefix = {"/usr/bin/setsid", "--"}, .limit = PROMPTLY});
  ASSERT_TRUE(waits_reading(child, path)) << "the tool did not wait for the terminal's bytes";
  // Fields 3 and 4 after the state: the session, and the controlling
  // terminal's device number, 0 for none.
  ASSERT_EQ(stat_field(child.pid(), 3), std::to_string(child.pid())) << "the tool does not lead a session";
  EXPECT_EQ(stat_field(child.pid(), 4), "0") << "the tool took the terminal as its controlling terminal";

  const Bytes package = intact_pkg(0x01, 0x00);
  ASSERT_EQ(::write(terminal.master(), package.data(), package.size()), static_cast<ssize_t>(package.size()));
  const ToolRun run = child.finish();
  EXPECT_EQ(run.out, usage_line());
  EXPECT_EQ(run.status, 2);
}

/// A read-only loop device over the file at `path`, detached when it goes
/// away. Only root can make one; `why_not` says why it could not be made.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& path) {
    if (::geteuid() != 0) {
      why_not = "only root can make a loop device";
      return;
    }
    const ToolRun made = shell("losetup --find --show --read-only \"$0\"", path);
    if (made.status != 0) {
      why_not = "losetup could not make a loop device: " + made.err;
      return;
    }
    device_ = made.out.substr(0, made.out.find('\n'));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (!device_.empty() && shell("losetup --detach \"$0\"", device_).status != 0) {
      ADD_FAILURE() << "could not detach " << device_;
    }
  }

  [[nodiscard]] const std::string& device() const { return device_; }

  std::string why_not;

 private:
  /// Runs `script` in sh with `word` as its $0 (the tool's words after it go
  /// unused).
  static ToolRun shell(const std::string& script, const std::string& word) {
    return run_tool(Launch{.prefix = {"/bin/sh", "-c", script, word}});
  }

  std::string device_;
};

// A block device is refused at once, as a folder is, before any line of the
// report: its status gives no size, and a package written to it ends before
// its last sector does. Here the device holds exactly an intact package of
// two whole sectors.
TEST(Files, BlockDeviceIsRefusedAtOnceAsAFolderIs) {
  const TempDir dir;
  const Bytes header = builder::pkg_header({.content_id = std::string(SAMPLE_CONTENT_ID)});
  const std::string path =
      dir.write("sectors.pkg", builder::with_digest_tail(builder::concatenate(
                                   header, builder::filler(1024 - header.size() - TAIL_SIZE, 5))));
  ASSERT_EQ(std::filesystem::file_size(path), 1024U);
  const LoopDevice loop(path);
  if (!loop.why_not.empty()) {
    GTEST_SKIP() << loop.why_not;
  }
  ASSERT_NE(run_promptly(path).out.find("Checksums match!"), std::string::npos);

  const ToolRun run = run_promptly(loop.device());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, usage_line());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
}

TEST(Files, PackageWithoutReadPermissionForTheUserGivesTheUsageLine) {
  const TempDir dir;
  // Root may read anything, so under root (as in CI) the tool runs as nobody,
  // from a copy beside the packages: the build tree may lie in a folder that
  // only its owner can enter, such as a home folder. Anyone else is refused
  // a file of mode 0000 by themselves.
  std::filesystem::permissions(dir.path(""), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
  const std::string readable = dir.write("readable.pkg", intact_pkg(0x01, 0x00));
  const std::string unreadable = dir.write("unreadable.pkg", intact_pkg(0x01, 0x00));
  ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(unreadable.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
  Launch as_user{};
  if (::geteuid() == 0) {
    as_user.binary = dir.path("tovik");
    std::filesystem::copy_file(tool_path(), as_user.binary);
    as_user.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }

  as_user.arguments = {readable};
  const ToolRun allowed = run_tool(as_user);
  EXPECT_NE(allowed.out.find("Checksums match!"), std::string::npos) << allowed.out << allowed.err;
  EXPECT_EQ(allowed.status, 0);

  as_user.arguments = {unreadable};
  const ToolRun refused = run_tool(as_user);
  EXPECT_EQ(refused.out, usage_line(as_user.binary.empty() ? tool_path() : as_user.binary));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "");
}

// A 32-bit stat() refuses such a file (EOVERFLOW); so would the tool, if it
// were built with 32-bit times.
TEST(Files, PackageDatedAfter2038IsChecked) {
  const TempDir dir;
  const std::string package = dir.write("future.pkg", intact_pkg(0x01, 0x00));
  constexpr time_t YEAR_2040 = 2208988800;
  const std::array<timespec, 2> times{timespec{YEAR_2040, 0}, timespec{YEAR_2040, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, package.c_str(), times.data(), 0), 0);
  const ToolRun run = run_tool({package});
  EXPECT_NE(run.out.find("Checksums match!"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
}

struct CutPackage {
  const char* name;
  Bytes whole;
  bool whole_file_digest;                    ///< PS4: the tail is digested too.
  std::size_t content_id_offset;             ///< Where the 36-byte content ID starts.
  std::string (*type_at)(std::size_t size);  ///< The type a file of `size` bytes shows.
};

std::string expected_content_id(const CutPackage& kind, std::size_t size) {
  const std::size_t end = std::min(size, kind.content_id_offset + SAMPLE_CONTENT_ID.size());
  return end > kind.content_id_offset ? std::string(SAMPLE_CONTENT_ID.substr(0, end - kind.content_id_offset))
                                      : "";
}

/// Checks the run on the first `size` bytes of `kind`'s package.
void expect_cut_package_report(const CutPackage& kind, std::size_t size, const ToolRun& run) {
  const std::string at = std::string(kind.name) + " cut to " + std::to_string(size) + " bytes";
  ASSERT_FALSE(run.timed_out) << at;
  EXPECT_EQ(run.signal, 0) << at;
  EXPECT_EQ(run.err, "") << at;
  // Without the magic, or without a whole tail, nothing is known to report.
  if (size < 32) {
    EXPECT_EQ(run.out, usage_line()) << at;
    EXPECT_EQ(run.status, 2) << at;
    return;
  }
  const std::string heading = "   Package Type : " + kind.type_at(size);
  EXPECT_EQ(run.out.substr(0, heading.size()), heading) << at << ": " << run.out;
  const std::string id_line = "     Content ID : " + expected_content_id(kind, size) + "\n";
  EXPECT_NE(run.out.find(id_line), std::string::npos) << at << ": " << run.out;

  const Bytes file(kind.whole.begin(), kind.whole.begin() + static_cast<std::ptrdiff_t>(size));
  const std::size_t digested = kind.whole_file_digest ? size : size - 32;
  if (digested == 0) {
    EXPECT_EQ(run.out.substr(run.out.size() - usage_line().size()), usage_line()) << at;
    EXPECT_EQ(run.status, 2) << at;
    return;
  }
  const std::string digest = builder::sha1_hex(std::span(file).first(digested));
  EXPECT_NE(run.out.find("Calculated SHA1 : " + digest + "\n"), std::string::npos) << at << ": " << run.out;
  const bool zero_tail =
      std::all_of(file.end() - 32, file.end(), [](std::uint8_t byte) { return byte == 0; });
  // A cut package's last 32 bytes are never the digest of what precedes them.
  const bool compared = !kind.whole_file_digest && !zero_tail;
  EXPECT_EQ(run.status, compared ? 1 : 0) << at;
  EXPECT_EQ(run.out.find("Checksums match!"), std::string::npos) << at;
}

/// The package of the kind named `name`, with what its cut files show.
CutPackage cut_package_kind(std::string_view name) {
  if (name == "PS3") {
    return {"PS3", intact_pkg(0x01, 0x00), false, 48,
            [](std::size_t size) { return std::string(size >= 8 ? "PS3 (Retail)" : ""); }};
  }
  if (name == "PS_Vita") {
    // The key ID that names the handheld is byte 231: a shorter file only
    // says PSP/Vita.
    return {"PS Vita", intact_pkg(0x02, 0x02), false, 48, [](std::size_t size) {
              return std::string(size >= 232 ? "PS Vita (Retail)" : size >= 8 ? "PSP/Vita (Retail)" : "");
            }};
  }
  return {"PS4", builder::concatenate(builder::ps4_header(0x80, SAMPLE_CONTENT_ID), builder::filler(200, 6)),
          true, 64, [](std::size_t) { return std::string("PS4 (80)"); }};
}

// A kind each, so that the three can run side by side: under an emulator
// each of their 301 runs takes a third of a second.
class PackagesCutAtEveryLengthUpTo300Bytes : public ::testing::TestWithParam<std::string_view> {};

TEST_P(PackagesCutAtEveryLengthUpTo300Bytes, ShowWhatTheyHoldAndNeverMatch) {
  const TempDir dir;
  const CutPackage kind = cut_package_kind(GetParam());
  ASSERT_GE(kind.whole.size(), 300U);
  for (std::size_t size = 0; size <= 300; ++size) {
    const Bytes file(kind.whole.begin(), kind.whole.begin() + static_cast<std::ptrdiff_t>(size));
    expect_cut_package_report(kind, size, run_promptly(dir.write("cut.pkg", file)));
  }
}

INSTANTIATE_TEST_SUITE_P(Content, PackagesCutAtEveryLengthUpTo300Bytes,
                         ::testing::Values("PS3", "PS_Vita", "PS4"),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param);
                         });

/// `sequence` placed in the 36-byte content ID field, ending at its last byte
/// when `at_end`, else after "UP0001-" and followed by ASCII.
std::string content_id_with(std::string_view sequence, bool at_end) {
  if (at_end) {
    return std::string(36 - sequence.size(), 'A') + std::string(sequence);
  }
  return "UP0001-" + std::string(sequence) + "-TOVK00001";
}

TEST(Content, ContentIdThatIsNotUtf8StopsTheCheckBeforeItsReport) {
  struct Utf8Case {
    const char* name;
    std::string_view sequence;
    bool at_end;
    bool valid;
  };
  const std::vector<Utf8Case> cases = {
      {"overlong two-byte slash", "\xC0\xAF", false, false},
      {"overlong three-byte slash", "\xE0\x80\xAF", false, false},
      {"overlong four-byte slash", "\xF0\x80\x80\xAF", false, false},
      {"high surrogate", "\xED\xA0\x80", false, false},
      {"low surrogate", "\xED\xBF\xBF", false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"lead byte F5", "\xF5\x80\x80\x80", false, false},
      {"lead byte FF", "\xFF", false, false},
      {"stray continuation", "\x80", false, false},
      {"sequence cut by ASCII", "\xE2\x82", false, false},
      {"sequence cut off at the field end", "\xE2\x82", true, false},
      {"four-byte sequence cut off at the field end", "\xF0\x9F\x98", true, false},
      // The neighbours that are valid, so the cases above fail for their fault.
      {"euro sign at the field end", "\xE2\x82\xAC", true, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", false, true},
      {"last code point before the surrogates", "\xED\x9F\xBF", false, true},
  };
  const TempDir dir;
  for (const Utf8Case& c : cases) {
    const std::string id = content_id_with(c.sequence, c.at_end);
    const Bytes ps4 = builder::concatenate(builder::ps4_header(0x80, id), builder::filler(200, 7));
    for (const Bytes& file : {intact_pkg(0x01, 0x00, id), ps4}) {
      const ToolRun run = run_tool({dir.write("package.pkg", file)});
      if (c.valid) {
        const std::string padded = id + std::string(36 - id.size(), '\0');
        EXPECT_NE(run.out.find("     Content ID : " + padded + "\n"), std::string::npos) << c.name << run.out;
        EXPECT_EQ(run.status, 0) << c.name;
      } else {
        EXPECT_EQ(run.out, usage_line()) << c.name;
        EXPECT_EQ(run.status, 2) << c.name;
      }
    }
  }
}

/// Every control character but NUL: C0, DEL and, as UTF-8, C1.
std::vector<std::string> control_characters() {
  std::vector<std::string> controls;
  for (char c = 0x01; c < 0x20; ++c) {
    controls.emplace_back(1, c);
  }
  controls.emplace_back("\x7F");
  for (unsigned char second = 0x80; second < 0xA0; ++second) {
    controls.push_back(std::string("\xC2") + static_cast<char>(second));
  }
  return controls;
}

TEST(Content, ContentIdOfControlCharactersStaysOnOneInertLine) {
  // Split over as many packages as it takes to show them all in 36-byte fields.
  std::vector<std::string> ids(1);
  std::vector<std::size_t> counts(1);
  for (const std::string& control : control_characters()) {
    if (ids.back().size() + control.size() > 36) {
      ids.emplace_back();
      counts.push_back(0);
    }
    ids.back() += control;
    ++counts.back();
  }
  const TempDir dir;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const ToolRun run = run_tool({dir.write("controls.pkg", intact_pkg(0x01, 0x00, ids[i]))});
    const std::string label = "     Content ID : ";
    const std::size_t start = run.out.find(label);
    ASSERT_NE(start, std::string::npos) << run.out;
    const std::size_t end = run.out.find('\n', start);
    const std::string shown = run.out.substr(start + label.size(), end - start - label.size());
    const bool inert = std::all_of(shown.begin(), shown.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte == 0 || (byte >= 0x20 && byte < 0x7F);
    });
    EXPECT_TRUE(inert) << "package " << i << " shows: " << shown;
    EXPECT_EQ(occurrences(shown, "\\x"), counts[i]) << shown;
    // Type, content ID, digest, calculated digest and verdict: five lines.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5) << run.out;
    EXPECT_NE(run.out.find("Checksums match!"), std::string::npos);
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace tovik::testing
