#include "fault_outcomes.hpp"

#include <csignal>
#include <system_error>
#include <utility>

namespace tovik::testing {

namespace {

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

/// Whether `part` is a start of `report` that ends where one of the tool's
/// texts ends: each is written whole, a line or a progress text.
bool is_written_start(std::string_view part, std::string_view report) {
  return starts_with(report, part) && (part.empty() || part.back() == '\n' || part.back() == '\r');
}

/// Whether `out` is a start of the report, then the usage line, and no
/// verdict: what a check that failed on its way delivers.
bool is_failed_check(std::string_view out, const Unfaulted& unfaulted) {
  if (!ends_with(out, unfaulted.usage)) {
    return false;
  }
  const std::string_view part = out.substr(0, out.size() - unfaulted.usage.size());
  return is_written_start(part, unfaulted.report) && part.find("Checksums") == std::string_view::npos;
}

/// Whether `out` is a start of the whole unfaulted output, or of a start of
/// the report followed by the usage line.
bool is_start_of_output(std::string_view out, const Unfaulted& unfaulted) {
  if (starts_with(unfaulted.run.out, out)) {
    return true;
  }
  for (std::size_t end = 0; end <= unfaulted.report.size(); ++end) {
    const std::string_view part = std::string_view(unfaulted.report).substr(0, end);
    if (is_written_start(part, unfaulted.report) && out.size() > part.size() && starts_with(out, part) &&
        starts_with(unfaulted.usage, out.substr(part.size()))) {
      return true;
    }
  }
  return false;
}

std::string unless(bool holds, std::string what) { return holds ? "" : std::move(what); }

std::string as_unfaulted(const ToolRun& run, const Unfaulted& unfaulted) {
  return unless(run.status == unfaulted.run.status && run.out == unfaulted.run.out && run.err.empty(),
                "not the unfaulted report and status");
}

std::string as_failed_check(const ToolRun& run, const Unfaulted& unfaulted, int status) {
  return unless(run.status == status && is_failed_check(run.out, unfaulted) && run.err.empty(),
                "not a start of the report and the usage line with status " + std::to_string(status));
}

std::string as_lost_output(const ToolRun& run, const Unfaulted& unfaulted, int error) {
  return unless(
      run.status == 120 && run.err == lost_output_notice(error) && is_start_of_output(run.out, unfaulted),
      "not status 120, the notice and a start of the output");
}

std::string either(const std::string& first, const std::string& second) {
  return first.empty() || second.empty() ? "" : first + ", and " + second;
}

std::string by_outcome(const ToolRun& run, Outcome outcome, const Unfaulted& unfaulted, int error) {
  switch (outcome) {
    case Outcome::unchanged:
      return as_unfaulted(run, unfaulted);
    case Outcome::check_fails:
      return as_failed_check(run, unfaulted, 2);
    case Outcome::interrupted:
      return as_failed_check(run, unfaulted, 130);
    case Outcome::interrupted_or_unchanged:
      return either(as_failed_check(run, unfaulted, 130), as_unfaulted(run, unfaulted));
    case Outcome::delivery_fails:
      return either(as_failed_check(run, unfaulted, 2), as_lost_output(run, unfaulted, error));
    case Outcome::output_lost:
      return as_lost_output(run, unfaulted, error);
    case Outcome::killed_by_sigint:
      return unless(run.signal == SIGINT && run.out.empty(), "not ended by SIGINT before any output");
  }
  return "no such outcome";
}

}  // namespace

Unfaulted::Unfaulted(ToolRun unfaulted_run, std::string usage_line)
    : run(std::move(unfaulted_run)), usage(std::move(usage_line)), report(run.out) {
  if (ends_with(report, usage)) {
    report.resize(report.size() - usage.size());
  }
}

std::string lost_output_notice(int error) {
  return "tovik: final write of standard output failed: " + std::generic_category().message(error) + "\n";
}

std::string fault_in(const ToolRun& run, Outcome outcome, const Unfaulted& unfaulted, int error) {
  if (run.timed_out) {
    return "hung";
  }
  if (run.signal != 0 && outcome != Outcome::killed_by_sigint) {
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
  return wrong + " (status " + std::to_string(run.status) + ", " + std::to_string(run.out.size()) +
         " bytes out, error output \"" + run.err.substr(0, 300) + "\")";
}

}  // namespace tovik::testing
