#pragma once

// What a run that met a fault may have delivered, judged against the run of
// the same package without the fault: each byte of the report at most once
// and in order, the usage line after a failed check, the status that says
// which, and no false verdict.

#include <string>
#include <string_view>

#include "run_tool.hpp"

namespace tovik::testing {

/// How a run that met a fault must end.
enum class Outcome {
  unchanged,    ///< the unfaulted output and status: retried, or harmless
  check_fails,  ///< a start of the report, the usage line, status 2
  interrupted,  ///< a start of the report, the usage line, then killed by SIGINT
  /// as interrupted, or the unfaulted output and error output and then killed
  /// by SIGINT: the signal came with the last write
  interrupted_or_unchanged,
  delivery_fails,    ///< as check_fails with nothing lost, or output_lost at the final flush
  output_lost,       ///< status 120 and the notice; what arrived is a start of the output
  diagnostic_lost,   ///< as unchanged, but only a start of what went to standard error
  killed_by_sigint,  ///< SIGINT's default action, before the tool takes it over
  /// after a SIGINT the output took nothing within the grace: killed by
  /// SIGINT, no diagnostic, and a start of what interrupted would deliver
  given_up_after_grace,
};

/// How the tool ran on a package without a fault.
struct Unfaulted {
  Unfaulted(ToolRun run, std::string usage_line);

  ToolRun run;
  std::string usage;
  std::string report;  ///< run.out without the usage line that a failed check ends with
};

/// What is wrong with `run` for a fault with `outcome`, whose error is
/// `error` (0 for a signal); empty when the run is sound. Standard error
/// holds nothing but the one notice of a lost output.
std::string fault_in(const ToolRun& run, Outcome outcome, const Unfaulted& unfaulted, int error);

/// How `run`, which was not killed as hung, ended and what it delivered,
/// for messages.
std::string how_it_ended(const ToolRun& run);

}  // namespace tovik::testing
