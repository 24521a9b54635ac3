#pragma once
// Start-up of the desktop program.
#include <expected>
#include <string>

namespace nimbrel {

namespace shell {
class Running;
}

// Configures the window shell, has the built-in settings built on a thread with an 8 MiB stack,
// and hands the main thread to the event loop. Never returns: the process ends with the loop's
// exit code, or with 101 when start-up fails.
[[noreturn]] void run();

// The setup hook: registers the updater component on the running application.
std::expected<void, std::string> setup_app(shell::Running& app);

}  // namespace nimbrel
