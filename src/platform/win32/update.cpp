#include "platform/update.hpp"

#include "platform/win32/desktop.hpp"
#include "platform/win32/wide.hpp"

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace nimbrel::platform {

namespace {

using win32::fail;
using win32::fail_last;
using win32::Handle;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

CommandLine win32::install_command(const std::string& package_path) {
    return {windows_program("System32\\msiexec.exe"), {"/i", backslashed(package_path), "/passive"}};
}

std::expected<PackageFile, Error> PackageFile::create(const std::string& path) {
    auto wide = win32::system_path(path);
    if (!wide) return std::unexpected(wide.error());
    auto descriptor = win32::private_descriptor(win32::PrivateTo::user_and_system_file);
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    // CREATE_NEW never opens what is there, and the reparse flag keeps a planted link from being
    // followed; no one else may open it while we write.
    Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return fail_last();
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        file.reset();
        ::DeleteFileW(wide->c_str());
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    file.release();  // the descriptor owns it now
    return PackageFile(path, fd);
}

PackageFile::~PackageFile() {
    if (fd_ >= 0) ::_close(fd_);
    if (!kept_)
        if (auto wide = win32::system_path(path_)) ::DeleteFileW(wide->c_str());
}

std::expected<void, Error> PackageFile::write(std::string_view bytes) {
    HANDLE file = handle_of(fd_);
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &wrote, nullptr)) return fail_last();
        bytes.remove_prefix(wrote);
    }
    return {};
}

std::expected<void, Error> PackageFile::finish() {
    int fd = fd_;
    fd_ = -1;
    DWORD code = ::FlushFileBuffers(handle_of(fd)) ? ERROR_SUCCESS : ::GetLastError();
    if (::_close(fd) != 0 && code == ERROR_SUCCESS) code = ::GetLastError();
    if (code != ERROR_SUCCESS) return fail(code);
    return {};
}

// The package is an installer: it replaces the program while the program is gone, so this one
// starts it outside the job that ends our children and leaves with 0. The executable's path is
// the installer's business.
std::expected<void, Error> install_update_package(const std::string& package_path, const std::string&) {
    auto started = spawn_detached(win32::install_command(package_path));
    if (!started) return started;
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace nimbrel::platform
