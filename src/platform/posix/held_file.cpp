#include "platform/held_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fault.hpp"
#include "platform/held_folder.hpp"
#include "platform/posix/entry.hpp"

namespace nimbrel::platform {

namespace {

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

using posix::bad_name;
using posix::fd_of;

}  // namespace

std::expected<HeldFile, Error> HeldFile::open(const HeldFolder& folder, std::string_view name, Access access) {
    if (bad_name(name)) return fail(EINVAL);
    int fd;
    do fd = ::openat(fd_of(folder.native_handle()), std::string(name).c_str(),
                      (access == Access::read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP || errno == EISDIR)
            return std::unexpected(Error{ErrorKind::replaced, 0, "the entry is not a regular file"});
        return fail(errno);
    }
    HeldFile file;
    file.path_ = folder.entry_path(name);
    file.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    // A FIFO or a device opened here would block or reach something else than a file.
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{ErrorKind::replaced, 0, "the entry is not a regular file"});
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), handle_(std::exchange(other.handle_, -1)),
      size_(std::exchange(other.size_, 0)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(fd_of(handle_));
        path_ = std::exchange(other.path_, {});
        handle_ = std::exchange(other.handle_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

HeldFile::~HeldFile() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

std::expected<std::size_t, Error> HeldFile::read_at(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd_of(handle_), into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<void, Error> HeldFile::write_at(std::uint64_t offset, std::string_view bytes) const {
    if (int code = detail::injected_fault("write_file", path_)) return fail(code);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_of(handle_), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return fail(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace nimbrel::platform
