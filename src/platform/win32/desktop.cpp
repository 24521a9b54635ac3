#include "platform/desktop.hpp"

#include "platform/path.hpp"
#include "platform/win32/desktop.hpp"
#include "platform/win32/wide.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/executable.hpp"
#include "platform/fs.hpp"

namespace nimbrel::platform {

std::string win32::windows_program(std::string_view relative) {
    wchar_t buffer[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    std::string windows = n > 0 && n < MAX_PATH ? win32::from_wide(std::wstring_view(buffer, n)) : "C:\\Windows";
    return join_path(windows, relative);
}

std::string win32::backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

CommandLine win32::reveal_command(const std::string& path) {
    return {windows_program("explorer.exe"), {"/select," + backslashed(path)}};
}

// Never waited for: its handles are closed at once, and it outlives the program.
std::expected<void, Error> reveal_in_file_manager(const std::string& path) {
    return spawn_detached(win32::reveal_command(path));
}

std::optional<std::string> detail::running_executable() {
    std::wstring buffer(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    return win32::from_wide(buffer);
}

// The new copy inherits none of our handles (spawn_detached lists only the standard ones) and
// stays outside the job that ends our children.
Error restart_executable() {
    const auto& executable_path = detail::remembered_executable();
    if (!executable_path) return os_error(ERROR_FILE_NOT_FOUND);
    auto started = spawn_detached({*executable_path, {}});
    if (!started) return started.error();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace nimbrel::platform
