#pragma once

#include <cerrno>
#include <stdexcept>
#include <system_error>

// The tool's own kinds of failure. Operating-system failures travel as
// std::system_error with their errno; everything else a check can fail with
// derives from check_failure. None of them is printed where it arises.

namespace tovik {

/// Throws std::system_error for `error`, by default the errno of the call
/// named `what` that just failed.
[[noreturn]] inline void throw_system_error(const char* what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

/// Base of the failures that the tool raises itself.
class check_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// No package file was named on the command line.
class missing_argument : public check_failure {
 public:
  missing_argument() : check_failure("no package file named") {}
};

/// The file's first four bytes are neither package magic.
class not_a_package : public check_failure {
 public:
  not_a_package() : check_failure("not a package file") {}
};

/// The package's platform has no digest rule.
class unsupported_package : public check_failure {
 public:
  unsupported_package() : check_failure("unsupported package type") {}
};

/// Text read from the package is not valid UTF-8.
class decode_error : public check_failure {
 public:
  decode_error() : check_failure("content ID is not valid UTF-8") {}
};

/// The digest would cover no byte at all.
class nothing_to_digest : public check_failure {
 public:
  nothing_to_digest() : check_failure("nothing to digest") {}
};

/// The user interrupted the run (SIGINT).
class interrupted : public check_failure {
 public:
  interrupted() : check_failure("interrupted") {}
};

}  // namespace tovik
