#pragma once
// The programs the desktop starts on Windows (the file manager, the installer), as command lines
// that tests can read before anything starts.
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace nimbrel::platform::win32 {

// The full path of a program in the Windows folder ("explorer.exe", "System32\\msiexec.exe"):
// programs are started by their full path, never looked up.
std::string windows_program(std::string_view relative);

// Every "/" as "\": the programs started here read "/" as the start of an option.
std::string backslashed(std::string path);

// explorer.exe by its full path in the Windows folder, with the one argument "/select," and the
// path, every "/" turned into "\".
CommandLine reveal_command(const std::string& path);

// msiexec.exe by its full path in the Windows folder, installing the package (its path
// backslashed) in passive mode: a progress window and no questions.
CommandLine install_command(const std::string& package_path);

// The command line CreateProcessW receives: program and arguments under the standard quoting.
std::string command_line_text(const CommandLine& command);

}  // namespace nimbrel::platform::win32
