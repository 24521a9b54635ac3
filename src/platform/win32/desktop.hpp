#pragma once
// Reveal-in-folder on Windows, as a command line that tests can read before anything starts.
#include <string>

#include "platform/process.hpp"

namespace nimbrel::platform::win32 {

// explorer.exe by its full path in the Windows folder, with the one argument "/select," and the
// path, every "/" turned into "\".
CommandLine reveal_command(const std::string& path);

// The command line CreateProcessW receives: program and arguments under the standard quoting.
std::string command_line_text(const CommandLine& command);

}  // namespace nimbrel::platform::win32
