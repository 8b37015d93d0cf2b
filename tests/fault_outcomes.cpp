#include "fault_outcomes.hpp"

#include <csignal>
#include <utility>

#include "test_support.hpp"

namespace tovik::testing {

namespace {

/// Whether `part` is a start of `report` that ends where one of the tool's
/// texts ends: each is written whole, a line or a progress text.
bool is_written_start(std::string_view part, std::string_view report) {
  return report.starts_with(part) && (part.empty() || part.back() == '\n' || part.back() == '\r');
}

/// Whether `out` is a start of the report, then the usage line: what a
/// check that failed on its way delivers. A check that failed to write its
/// verdict leaves it buffered, and the final flush may still deliver it.
bool is_failed_check(std::string_view out, const Unfaulted& unfaulted, bool verdict_may_stand) {
  if (!out.ends_with(unfaulted.usage)) {
    return false;
  }
  const std::string_view part = out.substr(0, out.size() - unfaulted.usage.size());
  return is_written_start(part, unfaulted.report) &&
         (verdict_may_stand || part.find("Checksums") == std::string_view::npos);
}

/// Whether `out` is a start of the whole unfaulted output, or of a start of
/// the report followed by the usage line.
bool is_start_of_output(std::string_view out, const Unfaulted& unfaulted) {
  if (unfaulted.run.out.starts_with(out)) {
    return true;
  }
  for (std::size_t end = 0; end <= unfaulted.report.size(); ++end) {
    const std::string_view part = std::string_view(unfaulted.report).substr(0, end);
    if (is_written_start(part, unfaulted.report) && out.size() > part.size() && out.starts_with(part) &&
        unfaulted.usage.starts_with(out.substr(part.size()))) {
      return true;
    }
  }
  return false;
}

std::string unless(bool holds, std::string what) { return holds ? "" : std::move(what); }

std::string as_unfaulted(const ToolRun& run, const Unfaulted& unfaulted) {
  return unless(
      run.status == unfaulted.run.status && run.out == unfaulted.run.out && run.err == unfaulted.run.err,
      "not the unfaulted output and status");
}

std::string as_lost_diagnostic(const ToolRun& run, const Unfaulted& unfaulted) {
  return unless(run.status == unfaulted.run.status && run.out == unfaulted.run.out &&
                    unfaulted.run.err.starts_with(run.err),
                "not the unfaulted output and status with a start of the unfaulted error output");
}

/// How a run ends: with an exit status, or killed by a signal.
struct End {
  int status;
  int signal = 0;
};

constexpr End KILLED_BY_SIGINT{-1, SIGINT};

bool ends_as(const ToolRun& run, End end) { return run.status == end.status && run.signal == end.signal; }

std::string name_of(End end) {
  return end.signal != 0 ? "killed by signal " + std::to_string(end.signal)
                         : "status " + std::to_string(end.status);
}

/// A check that failed and ended as `end`, with nothing on standard error;
/// one whose write failed with `error` (not 0) may have got as far as its
/// verdict.
std::string as_failed_check(const ToolRun& run, const Unfaulted& unfaulted, End end, int error = 0) {
  return unless(ends_as(run, end) && is_failed_check(run.out, unfaulted, error != 0) && run.err.empty(),
                "not a start of the report and the usage line, " + name_of(end) + " and no diagnostic");
}

/// The unfaulted output and error output, ended by SIGINT.
std::string as_unfaulted_until_sigint(const ToolRun& run, const Unfaulted& unfaulted) {
  return unless(
      ends_as(run, KILLED_BY_SIGINT) && run.out == unfaulted.run.out && run.err == unfaulted.run.err,
      "not the unfaulted output and error output, killed by SIGINT");
}

std::string as_lost_output(const ToolRun& run, const Unfaulted& unfaulted, int error) {
  return unless(ends_as(run, End{120}) && run.err == lost_output_notice(error) &&
                    is_start_of_output(run.out, unfaulted),
                "not status 120, the one notice and a start of the output");
}

std::string either(const std::string& first, const std::string& second) {
  return first.empty() || second.empty() ? "" : first + ", and " + second;
}

std::string by_outcome(const ToolRun& run, Outcome outcome, const Unfaulted& unfaulted, int error) {
  switch (outcome) {
    case Outcome::unchanged:
      return as_unfaulted(run, unfaulted);
    case Outcome::check_fails:
      return as_failed_check(run, unfaulted, End{2});
    case Outcome::interrupted:
      return as_failed_check(run, unfaulted, KILLED_BY_SIGINT);
    case Outcome::interrupted_or_unchanged:
      return either(as_failed_check(run, unfaulted, KILLED_BY_SIGINT),
                    as_unfaulted_until_sigint(run, unfaulted));
    case Outcome::delivery_fails:
      return either(as_failed_check(run, unfaulted, End{2}, error), as_lost_output(run, unfaulted, error));
    case Outcome::output_lost:
      return as_lost_output(run, unfaulted, error);
    case Outcome::diagnostic_lost:
      return as_lost_diagnostic(run, unfaulted);
    case Outcome::killed_by_sigint:
      return unless(run.signal == SIGINT && run.out.empty(), "not ended by SIGINT before any output");
    case Outcome::given_up_after_grace:
      return unless(
          ends_as(run, KILLED_BY_SIGINT) && run.err.empty() && is_start_of_output(run.out, unfaulted),
          "not a start of the output, killed by SIGINT and no diagnostic");
  }
  return "no such outcome";
}

}  // namespace

Unfaulted::Unfaulted(ToolRun unfaulted_run, std::string usage_line)
    : run(std::move(unfaulted_run)), usage(std::move(usage_line)), report(run.out) {
  if (report.ends_with(usage)) {
    report.resize(report.size() - usage.size());
  }
}

std::string fault_in(const ToolRun& run, Outcome outcome, const Unfaulted& unfaulted, int error) {
  if (run.timed_out) {
    return "hung";
  }
  const bool sigint_expected = outcome == Outcome::killed_by_sigint || outcome == Outcome::interrupted ||
                               outcome == Outcome::interrupted_or_unchanged ||
                               outcome == Outcome::given_up_after_grace;
  if (run.signal != 0 && (!sigint_expected || run.signal != SIGINT)) {
    return "ended by signal " + std::to_string(run.signal);
  }
  if (run.out.find("Checksums match!") != std::string::npos &&
      unfaulted.run.out.find("Checksums match!") == std::string::npos) {
    return "a match for a package that does not match";
  }
  std::string wrong = by_outcome(run, outcome, unfaulted, error);
  if (wrong.empty()) {
    return "";
  }
  return wrong + " (" + how_it_ended(run) + ")";
}

std::string how_it_ended(const ToolRun& run) {
  const std::string end =
      run.signal != 0 ? "signal " + std::to_string(run.signal) : "status " + std::to_string(run.status);
  return end + ", " + std::to_string(run.out.size()) + " bytes out, error output \"" +
         run.err.substr(0, 300) + "\"";
}

}  // namespace tovik::testing
