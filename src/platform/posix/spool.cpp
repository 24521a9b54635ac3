#include "platform/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/fault.hpp"
#include "platform/held_folder.hpp"
#include "platform/posix/entry.hpp"

namespace nimbrel::platform {

namespace {

using posix::bad_name;

int fd_of(const HeldFolder& folder) { return posix::fd_of(folder.native_handle()); }

int open_at(int folder, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // The close's own result: a network file system may report a failed write only here.
    bool close() { return ::close(std::exchange(fd, -1)) == 0; }
};

// The error number, or 0.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

bool refuses_rewrite_after_reopen(const HeldFolder& folder, std::string_view name) {
    if (!folder || bad_name(name)) return false;
    const int dir = fd_of(folder);
    const std::string entry(name);
    bool refused = false;
    {
        // What FFmpeg's faststart pass does to its output: written, opened again and read back
        // there, then its start rewritten through the first handle.
        Fd writer{open_at(dir, entry, O_WRONLY | O_CREAT | O_EXCL, 0600)};
        if (writer.fd < 0) return false;
        if (::write(writer.fd, "ab", 2) == 2) {
            // GVfs's WebDAV mounts can't open a file being written a second time at all (not
            // found until the writer closes it): the pass can't read its output back there.
            Fd reader{open_at(dir, entry, O_RDONLY)};
            char back[2];
            refused = reader.fd < 0 || ::read(reader.fd, back, 2) != 2 || ::pwrite(writer.fd, "c", 1, 0) != 1;
            if (reader.fd >= 0) reader.close();
            refused = !writer.close() || refused;
        }
    }
    // Closed first: a FUSE driver keeps a file removed while open under a hidden name.
    ::unlinkat(dir, entry.c_str(), 0);
    return refused;
}

std::string spool_base() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/var/tmp";
}

std::expected<void, Error> copy_file(const HeldFolder& from, std::string_view name, const HeldFolder& to,
                                     std::string_view to_name) {
    if (!from || !to || bad_name(name) || bad_name(to_name)) return std::unexpected(os_error(EINVAL));
    if (int code = detail::injected_fault("copy_file", to.entry_path(to_name))) return std::unexpected(os_error(code));
    Fd source{open_at(fd_of(from), std::string(name), O_RDONLY)};
    if (source.fd < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(source.fd, &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(EINVAL));
    const int dir = fd_of(to);
    const std::string target(to_name);
    Fd copy{open_at(dir, target, O_WRONLY | O_CREAT | O_EXCL, 0600)};
    if (copy.fd < 0) return std::unexpected(os_error(errno));
    int code = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) code = errno;
        else if (n > 0) code = write_all(copy.fd, buffer.data(), static_cast<std::size_t>(n));
        if (n <= 0 || code != 0) break;
    }
    if (!copy.close() && code == 0) code = errno;
    if (code == 0) return {};
    ::unlinkat(dir, target.c_str(), 0);
    return std::unexpected(os_error(code));
}

}  // namespace nimbrel::platform
