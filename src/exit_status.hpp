#pragma once

namespace tovik {

/// Exit statuses of the tool.
enum class ExitStatus : int {
  ok = 0,             ///< The version text, or a completed check that found no mismatch.
  mismatch = 1,       ///< A completed check whose digests do not match.
  failed = 2,         ///< The check failed, or setting up the streams or signals did.
  output_lost = 120,  ///< Output still buffered at the end could not be delivered.
  /// What a shell shows for a run killed by SIGINT, as an interrupted run
  /// ends (tovik::die_if_interrupted()); the tool exits with it only should
  /// raising SIGINT not end the process.
  interrupted = 130,
};

}  // namespace tovik
