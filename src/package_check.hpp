#pragma once

#include <string>
#include <string_view>

#include "output.hpp"

namespace tovik {

/// How a completed check ended.
enum class Verdict {
  match,         ///< The calculated digest equals the embedded one.
  mismatch,      ///< It does not.
  not_compared,  ///< There was nothing to compare with (PS4, or an all-zero tail).
};

/// Checks the package `pkg_name` and writes its report to `out`: type and
/// content ID, the embedded digest or a notice with the raw tail, the
/// digest's progress, the calculated digest and the verdict. Throws on every
/// failure, leaving what was written as it stands: whatever the readers and
/// the digest throw, tovik::not_a_package before any output when the header
/// is not recognised, and tovik::unsupported_package after the Content ID
/// line for a platform without a digest rule.
Verdict check_pkg(Output& out, const std::string& pkg_name);

/// Writes the verdict line for the calculated digest `hash_1` against the
/// embedded `hash_2`; returns whether they are equal.
bool compare_hashes(Output& out, std::string_view hash_1, std::string_view hash_2);

}  // namespace tovik
