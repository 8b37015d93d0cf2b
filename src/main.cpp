// The entry of tovik: start-up of the standard streams and signals, the
// dispatch on the first argument, the catch-all around the package check, and
// the exit status.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "exit_status.hpp"
#include "failures.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "package_check.hpp"
#include "version.hpp"

namespace {

using tovik::ExitStatus;

constexpr std::string_view COPYRIGHT = "tovik " TOVIK_VERSION " - Copyright (C) 2026 the tovik developers\n";
// TOVIK_LICENCE_FILE is where this build installs the licence: under the
// configured prefix for `cmake --install`, as copyright for the deb.
constexpr std::string_view LICENCE =
    "Licensed under the MIT License; the full terms are in LICENSE in the source\n"
    "and, where this build installs them, in\n" TOVIK_LICENCE_FILE
    "\n"
    "This is free software: you may use, change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

/// Connects each closed standard stream to the null device, so that nothing
/// the tool opens can take its place and receive its output.
void open_closed_standard_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      tovik::throw_system_error("open /dev/null");
    }
  }
}

void ignore(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(signal_number, &action, nullptr) != 0) {
    tovik::throw_system_error("sigaction");
  }
}

/// Writing into a closed pipe or past the file size limit becomes an ordinary
/// write failure; SIGINT is recorded, unless whoever started us ignores it.
void set_up_signals() {
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
  tovik::record_interrupts();
}

void write_to_standard_error(std::string_view text) {
  try {
    tovik::write_out(STDERR_FILENO, text);
  } catch (const std::system_error&) {
    // Standard error is the last place to report to: a failure to write there
    // has nowhere left to go.
  }
}

void report(std::string_view what) { write_to_standard_error("tovik: " + std::string(what) + "\n"); }

bool is_version_request(int argc, char** argv) {
  if (argc < 2) {
    return false;
  }
  const std::string_view first_argument = argv[1];
  return first_argument == "--version" || first_argument == "-v";
}

std::string usage_line(int argc, char** argv) {
  // A program can be started with no words at all; its name is then empty.
  const std::string_view program = argc > 0 ? argv[0] : "";
  return "Usage:   " + std::string(program) + " FILENAME\n";
}

std::string package_name(int argc, char** argv) {
  if (argc < 2) {
    throw tovik::missing_argument();
  }
  return argv[1];
}

ExitStatus status_of(tovik::Verdict verdict) {
  return verdict == tovik::Verdict::mismatch ? ExitStatus::mismatch : ExitStatus::ok;
}

/// The package check inside the one catch-all: every failure of the check,
/// of whatever kind, is answered with the usage line alone. Whether an
/// interrupt failed the check or came while it failed otherwise, the run
/// then ends as killed by SIGINT, after the final delivery.
ExitStatus check_package(tovik::Output& out, int argc, char** argv) {
  const std::string usage = usage_line(argc, argv);
  try {
    return status_of(tovik::check_pkg(out, package_name(argc, argv)));
  } catch (...) {
    out.append(usage);
    return ExitStatus::failed;
  }
}

/// The version text, or the package check.
ExitStatus dispatch(tovik::Output& out, int argc, char** argv) {
  if (is_version_request(argc, argv)) {
    out.append(COPYRIGHT);
    out.append(LICENCE);
    return ExitStatus::ok;
  }
  return check_package(out, argc, argv);
}

/// Delivers what is still buffered, the one place a failure of the output is
/// reported from. A failure there overrides every other outcome, since the
/// report did not arrive whole; once interrupted, what the output did not
/// take within the grace is given up without a word.
ExitStatus deliver_output(tovik::Output& out, ExitStatus status) {
  try {
    out.flush();
  } catch (const std::system_error& failure) {
    report("final write of standard output failed: " + failure.code().message());
    return ExitStatus::output_lost;
  }
  return status;
}

int real_main(int argc, char** argv) {
  open_closed_standard_streams();
  set_up_signals();
  tovik::Output out(STDOUT_FILENO);
  const ExitStatus status = deliver_output(out, dispatch(out, argc, argv));
  // A SIGINT at any moment up to here, the final delivery's included, ends
  // the run as the signal would have; one after it, too.
  tovik::die_if_interrupted();
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return real_main(argc, argv);
  } catch (const std::exception& failure) {
    report(failure.what());
    return static_cast<int>(ExitStatus::failed);
  }
}
