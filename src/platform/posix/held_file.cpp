/*
 * Opens a regular file by name inside a held folder without following a link, and records its path
 * and its size at open. It reads or writes the file at given offsets through positioned calls that
 * leave no shared file position. The descriptor is stored as a plain number in handle_: moves hand
 * it over by exchanging it with -1, and the destructor and move assignment close it by wrapping it
 * briefly in an Fd. Writes pass the fault seam under the name write_file; reads do not.
 */
#include "platform/held_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fault.hpp"
#include "platform/held_folder.hpp"
#include "platform/posix/entry.hpp"
#include "platform/posix/fd.hpp"

namespace nimbrel::platform {

namespace {

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

using posix::bad_name;
using posix::Fd;
using posix::fd_of;

}  // namespace

std::expected<HeldFile, Error> HeldFile::open(const HeldFolder& folder, std::string_view name, Access access) {
    if (bad_name(name)) return fail(EINVAL);
    auto opened = posix::open_at(fd_of(folder.native_handle()), std::string(name),
                                 (access == Access::read ? O_RDONLY : O_RDWR) | O_NOFOLLOW);
    if (!opened) {
        const int code = opened.error().code;
        // With O_NOFOLLOW a link at the name fails with ELOOP, and a directory opened for writing
        // fails with EISDIR. Both are reported as replaced, with no errno, not as the raw error.
        if (code == ELOOP || code == EISDIR)
            return std::unexpected(Error{ErrorKind::replaced, 0, "the entry is not a regular file"});
        return std::unexpected(opened.error());
    }
    HeldFile file;
    file.path_ = folder.entry_path(name);
    // The file takes the descriptor before fstat, so each early return below closes it through the
    // destructor.
    file.handle_ = opened->release();
    struct stat st {};
    if (::fstat(fd_of(file.handle_), &st) != 0) return fail(errno);
    // A FIFO or a device opened here would block or reach something else than a file.
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{ErrorKind::replaced, 0, "the entry is not a regular file"});
    // The size as seen at open; write_at does not update it.
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), handle_(std::exchange(other.handle_, -1)),
      size_(std::exchange(other.size_, 0)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        Fd(fd_of(handle_)).reset();
        path_ = std::exchange(other.path_, {});
        handle_ = std::exchange(other.handle_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The handle is kept as the shared header's number; an Fd takes it over to close it.
HeldFile::~HeldFile() { Fd(fd_of(handle_)).reset(); }

std::expected<std::size_t, Error> HeldFile::read_at(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd_of(handle_), into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        // End of file stops the loop, so the count returned may be below into.size().
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<void, Error> HeldFile::write_at(std::uint64_t offset, std::string_view bytes) const {
    if (int code = detail::injected_fault("write_file", path_)) return fail(code);
    return posix::write_all(fd_of(handle_), bytes, offset);
}

}  // namespace nimbrel::platform
