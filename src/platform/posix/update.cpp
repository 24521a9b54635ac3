/*
 * Creates the private file a downloaded package is written into, and installs it, on POSIX. create
 * opens the path exclusively with mode 0600 and refuses links, write appends, and finish syncs and
 * closes. The destructor closes any descriptor still held and unlinks the file unless keep was
 * called.
 */
#include "platform/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs.hpp"
#include "platform/posix/fd.hpp"

namespace nimbrel::platform {

namespace {
using posix::Fd;
}  // namespace

std::expected<PackageFile, Error> PackageFile::create(const std::string& path) {
    // An embedded NUL would cut the path short at the system call, so it is refused as EINVAL.
    if (path.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
    auto file = posix::open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return std::unexpected(file.error());
    return PackageFile(path, file->release());
}

// The descriptor is kept as the shared header's number; an Fd takes it over to close it.
PackageFile::~PackageFile() {
    Fd(fd_).reset();
    if (!kept_) ::unlink(path_.c_str());
}

std::expected<void, Error> PackageFile::write(std::string_view bytes) { return posix::write_all(fd_, bytes); }

std::expected<void, Error> PackageFile::finish() {
    // fd_ becomes -1 here, so the destructor no longer holds this descriptor; a failed fsync still
    // closes it on return.
    Fd file(std::exchange(fd_, -1));
    if (::fsync(file.get()) != 0) return std::unexpected(os_error(errno));
    return file.close();
}

std::expected<void, Error> install_update_package(const std::string& package_path, const std::string& executable) {
    // The permission bits are set before the rename, so the executable never appears without them.
    if (auto copied = copy_permissions(executable, package_path); !copied) return copied;
    return replace_file(package_path, executable);
}

}  // namespace nimbrel::platform
