/*
 * Notes the executable's path once per process and hands it out; executable_dir asks for the
 * running executable's path afresh instead.
 */
#include "platform/executable.hpp"

#include <mutex>

#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/update.hpp"

namespace nimbrel::platform {

namespace {
std::once_flag executable_once;
std::optional<std::string> executable_path;
}  // namespace

void remember_executable() {
    // Only the first call, on any thread, takes the path; a later one waits for it and changes
    // nothing, even if it was none.
    std::call_once(executable_once, [] { executable_path = detail::running_executable(); });
}

std::optional<std::string> remembered_executable_path() { return detail::remembered_executable(); }

const std::optional<std::string>& detail::remembered_executable() {
    remember_executable();
    return executable_path;
}

std::optional<std::string> executable_dir() {
    auto executable = detail::running_executable();
    if (!executable) return std::nullopt;
    std::string folder = parent_folder(*executable);
    if (folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace nimbrel::platform
