#include "platform/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.hpp"

namespace nimbrel::platform {

std::expected<PackageFile, Error> PackageFile::create(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(os_error(errno));
    return PackageFile(path, fd);
}

PackageFile::~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
}

std::expected<void, Error> PackageFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, Error> PackageFile::finish() {
    int fd = fd_;
    fd_ = -1;
    bool synced = ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && synced) {
        synced = false;
        code = errno;
    }
    if (!synced) return std::unexpected(os_error(code));
    return {};
}

std::expected<void, Error> install_update_package(const std::string& package_path, const std::string& executable) {
    if (auto copied = copy_permissions(executable, package_path); !copied) return copied;
    return replace_file(package_path, executable);
}

}  // namespace nimbrel::platform
