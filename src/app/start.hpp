#pragma once
// Start-up and end of the desktop program: the only place that knows both the engine and the
// window shell. Built into the executable, not the engine library.

namespace nimbrel {

// Configures the window shell (reading "--automation" in test builds), has the built-in settings
// built on a thread with an 8 MiB stack, and hands the main thread to the event loop. Never
// returns: the process ends with the loop's exit code, or with 101 when start-up fails.
[[noreturn]] void run(int argc, char** argv);

}  // namespace nimbrel
