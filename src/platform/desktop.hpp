#pragma once
// What the desktop does for the program: showing a file in the file manager, and starting the
// program again (after an update, or when the page asks).
#include <expected>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace nimbrel::platform {

// Shows `path` (an existing file or folder) in the desktop's file manager, selected where the
// desktop can, and returns at once: nothing waits for the file manager, and whatever is started
// is reaped in the background. Fails only when nothing could be started.
std::expected<void, Error> reveal_in_file_manager(const std::string& path);

// Notes the path of the running executable. Called once at start-up, before an update can put
// another file in its place: the restart starts the file at that path, the new one.
void remember_executable();

// The path noted at start-up (noting it now when nothing has yet): the file an update replaces.
std::optional<std::string> remembered_executable_path();

// Starts a fresh copy of the executable noted at start-up, without arguments and without any
// of our descriptors, then ends this process with 0 (no static destructors). Returns only when
// the copy could not be started, with the reason.
Error restart_executable();

}  // namespace nimbrel::platform
