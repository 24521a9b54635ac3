#pragma once
// The executable's path: as the system reports it (the resource directory is its folder) and as
// noted at start-up, shared by both platforms' restart.
#include <optional>
#include <string>

namespace nimbrel::platform::detail {

// The running executable's path as the system reports it now; each platform has its own.
std::optional<std::string> running_executable();

// The path noted by remember_executable (noting it now when nobody has yet).
const std::optional<std::string>& remembered_executable();

}  // namespace nimbrel::platform::detail
