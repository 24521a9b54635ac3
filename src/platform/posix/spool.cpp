#include "platform/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fault.hpp"
#include "platform/held_folder.hpp"
#include "platform/posix/entry.hpp"
#include "platform/posix/fd.hpp"

namespace nimbrel::platform {

namespace {

using posix::bad_name;
using posix::open_at;

int fd_of(const HeldFolder& folder) { return posix::fd_of(folder.native_handle()); }

}  // namespace

bool refuses_rewrite_after_reopen(const HeldFolder& folder, std::string_view name) {
    if (!folder || bad_name(name)) return false;
    const int dir = fd_of(folder);
    const std::string entry(name);
    bool refused = false;
    {
        // What FFmpeg's faststart pass does to its output: written, opened again and read back
        // there, then its start rewritten through the first handle.
        auto writer = open_at(dir, entry, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!writer) return false;
        if (::write(writer->get(), "ab", 2) == 2) {
            // GVfs's WebDAV mounts can't open a file being written a second time at all (not
            // found until the writer closes it): the pass can't read its output back there.
            auto reader = open_at(dir, entry, O_RDONLY | O_NOFOLLOW);
            char back[2];
            refused = !reader || ::read(reader->get(), back, 2) != 2 || ::pwrite(writer->get(), "c", 1, 0) != 1;
            if (reader) (void)reader->close();
            refused = !writer->close() || refused;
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
    auto source = open_at(fd_of(from), std::string(name), O_RDONLY | O_NOFOLLOW);
    if (!source) return std::unexpected(source.error());
    struct stat st {};
    if (::fstat(source->get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(EINVAL));
    const int dir = fd_of(to);
    const std::string target(to_name);
    auto copy = open_at(dir, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!copy) return std::unexpected(copy.error());
    std::expected<void, Error> copied;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(source->get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) copied = std::unexpected(os_error(errno));
        else if (n > 0) copied = posix::write_all(copy->get(), {buffer.data(), static_cast<std::size_t>(n)});
        if (n <= 0 || !copied) break;
    }
    if (auto closed = copy->close(); !closed && copied) copied = closed;
    if (copied) return {};
    ::unlinkat(dir, target.c_str(), 0);
    return copied;
}

}  // namespace nimbrel::platform
