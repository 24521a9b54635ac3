/*
 * Implements the descriptor owner and its helpers, turning each failed open, pipe, read or write
 * into an Error through os_error. The open, read and write calls are repeated while they fail with
 * EINTR. Fd's moves and close hand the number over through release, so it leaves its owner only
 * once.
 */
#include "platform/posix/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nimbrel::platform::posix {

namespace {

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

}  // namespace

int Fd::release() noexcept { return std::exchange(fd_, -1); }

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<void, Error> Fd::close() noexcept {
    // release clears fd_ before the call, so after a failed close the destructor won't close that
    // number again; by then another open may have been given it.
    if (::close(release()) != 0) return fail(errno);
    return {};
}

std::expected<Fd, Error> open_path(const std::string& path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    return Fd(fd);
}

std::expected<Fd, Error> open_at(int folder, const std::string& name, int flags, mode_t mode) {
    int fd;
    do fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    return Fd(fd);
}

std::expected<Pipe, Error> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

int exec_error(Pipe& report) {
    // Our write end must close first: while it is open, read never sees end of file after a good
    // exec and waits forever.
    report.write.reset();
    int code = 0;
    ssize_t got;
    do got = ::read(report.read.get(), &code, sizeof code);
    while (got < 0 && errno == EINTR);
    // End of file, where the exec closed the pipe, and a failed read both give 0.
    return got > 0 ? code : 0;
}

std::expected<void, Error> write_all(int fd, std::string_view bytes, std::optional<std::uint64_t> offset) {
    while (!bytes.empty()) {
        const ssize_t n = offset ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return fail(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // The offset moves along so a short pwrite resumes where it stopped: 10 bytes at 100 with
        // 4 written goes on with 6 at 104.
        if (offset) *offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace nimbrel::platform::posix
