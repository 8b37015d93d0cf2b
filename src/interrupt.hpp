#pragma once

#include <chrono>

/// Records a SIGINT, with the time it came; async-signal-safe. The handler
/// that tovik::record_interrupts() installs.
extern "C" void tovik_record_interrupt(int signal_number);

namespace tovik {

/// How long after a SIGINT the output still waits for room: long enough for
/// a reader that reads on to take the usage line, short enough that the
/// tool ends at once for whoever pressed Ctrl-C.
inline constexpr std::chrono::milliseconds INTERRUPT_GRACE{300};

/// Takes SIGINT over so that it is recorded instead of ending the process,
/// unless whoever started the tool ignores it (it then stays ignored, and
/// nothing is ever recorded). The handler is installed without SA_RESTART,
/// so that a blocking write() or poll() that it interrupts returns. Throws
/// std::system_error.
void record_interrupts();

/// Whether a SIGINT has been recorded and not taken.
bool interrupt_recorded();

/// Whether a SIGINT has been recorded and not taken; forgets it.
bool take_interrupt();

/// What is left of INTERRUPT_GRACE since the recorded SIGINT, rounded up to
/// whole milliseconds; zero once it is over, and when none is recorded.
std::chrono::milliseconds interrupt_grace_left();

/// Gives SIGINT back the action it had before record_interrupts(), so that
/// from now on a SIGINT ends the process by itself, and then, when a SIGINT
/// was recorded, raises it: the process ends as killed by SIGINT, which is
/// what tells a shell to stop its loop. Returns only when none was recorded.
/// Throws std::system_error.
void die_if_interrupted();

}  // namespace tovik
