#pragma once

namespace tovik {

/// Exit statuses of the tool.
enum class ExitStatus : int {
  ok = 0,             ///< The version text, or a completed check that found no mismatch.
  mismatch = 1,       ///< A completed check whose digests do not match.
  failed = 2,         ///< The check failed, or a write escaped the catch-all.
  output_lost = 120,  ///< Output still buffered at the end could not be delivered.
  interrupted = 130,  ///< SIGINT stopped the run.
};

}  // namespace tovik
