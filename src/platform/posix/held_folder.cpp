#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/fault.hpp"
#include "platform/fs.hpp"

namespace nimbrel::platform {

namespace {

using detail::injected_fault;

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

std::unexpected<Error> replaced() {
    return std::unexpected(Error{ErrorKind::replaced, 0, "the folder at that name is not the one made"});
}

// A name that holds a NUL or a separator would reach another entry than the one named.
bool bad_name(std::string_view name) {
    return name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos;
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// The umask, read without changing it (setting it to read it back would race with every other
// thread that makes a file); read each time, as the process may change it. Before Linux 4.7
// there is no such line: then a copy stays private.
mode_t process_umask() {
    mode_t value = 077;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned read = 0;
            if (std::sscanf(line, "Umask: %o", &read) == 1) {
                value = static_cast<mode_t>(read & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return value;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::expected<HeldFolder, Error> HeldFolder::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail(EINVAL);
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    HeldFolder folder;
    folder.path_ = path;
    folder.handle_ = fd;
    return folder;
}

std::expected<HeldFolder, Error> HeldFolder::make_private(const HeldFolder& parent, std::string_view name) {
    if (bad_name(name)) return fail(EINVAL);
    const std::string path = parent.entry_path(name);
    if (int code = injected_fault("create_private_dir", path)) return fail(code);
    const std::string entry(name);
    const int parent_fd = fd_of(parent.handle_);
    // mkdir fails on anything at the name, a dangling link included, and never follows it.
    if (::mkdirat(parent_fd, entry.c_str(), 0700) != 0) return fail(errno);
    struct stat made {};
    if (::fstatat(parent_fd, entry.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    int fd;
    do fd = ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? replaced() : fail(errno);
    HeldFolder folder;
    folder.path_ = path;
    folder.handle_ = fd;

    // The folder made: a directory of ours, on the parent's device, no one else's bits, the
    // inode the name had just after mkdir. Anything else was put there in the meantime. A group
    // share's setgid bit is handed down to every folder made in it.
    struct stat held {}, above {};
    if (::fstat(fd, &held) != 0 || ::fstat(parent_fd, &above) != 0) return fail(errno);
    const mode_t inherited = above.st_mode & S_ISGID;
    if (!S_ISDIR(held.st_mode) || held.st_uid != ::geteuid() || (held.st_mode & 07077 & ~inherited) != 0 ||
        held.st_dev != above.st_dev || !same_file(held, made))
        return replaced();
    // A umask that takes the owner's own bits would leave a folder nobody may write to.
    if ((held.st_mode & 0700) != 0700 && ::fchmod(fd, 0700) != 0) return fail(errno);
    if (int code = injected_fault("made_private_dir", path)) return fail(code);
    return folder;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), handle_(std::exchange(other.handle_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(fd_of(handle_));
        path_ = std::exchange(other.path_, {});
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

HeldFolder::operator bool() const { return handle_ >= 0; }

std::string HeldFolder::entry_path(std::string_view name) const { return join_path(path_, name); }

std::string HeldFolder::tool_name(std::string_view name) const { return std::string(name); }

std::expected<FileInfo, Error> HeldFolder::info(std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    struct stat st {};
    if (::fstatat(fd_of(handle_), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    FileKind kind = S_ISREG(st.st_mode)   ? FileKind::regular
                    : S_ISDIR(st.st_mode) ? FileKind::directory
                    : S_ISLNK(st.st_mode) ? FileKind::symlink
                                          : FileKind::other;
    return FileInfo{kind, static_cast<std::uint64_t>(st.st_size)};
}

bool HeldFolder::holds_own_file(std::string_view name) const {
    if (bad_name(name)) return false;
    struct stat st {};
    return ::fstatat(fd_of(handle_), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::expected<void, Error> HeldFolder::create_exclusive(std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    if (int code = injected_fault("create_exclusive", entry_path(name))) return fail(code);
    int fd;
    do fd = ::openat(fd_of(handle_), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    ::close(fd);
    return {};
}

std::expected<void, Error> HeldFolder::remove_file(std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    if (int code = injected_fault("remove_file", entry_path(name))) return fail(code);
    if (::unlinkat(fd_of(handle_), std::string(name).c_str(), 0) != 0) return fail(errno);
    return {};
}

std::expected<void, Error> HeldFolder::move(std::string_view name, const HeldFolder& to, std::string_view to_name) const {
    if (bad_name(name) || bad_name(to_name)) return fail(EINVAL);
    if (int code = injected_fault("replace_file", to.entry_path(to_name))) return fail(code);
    if (::renameat(fd_of(handle_), std::string(name).c_str(), fd_of(to.handle_), std::string(to_name).c_str()) != 0)
        return fail(errno);
    return {};
}

std::expected<void, Error> HeldFolder::take_permissions(std::string_view name, const std::string& source,
                                                        Permissions how) const {
    if (bad_name(name) || source.find('\0') != std::string::npos) return fail(EINVAL);
    if (int code = injected_fault("copy_permissions", entry_path(name))) return fail(code);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(errno);
    mode_t bits = how == Permissions::exact ? st.st_mode & 07777 : st.st_mode & 0777 & ~process_umask();
    // fchmodat follows a link; callers name only files they checked, in a folder of their own.
    if (::fchmodat(fd_of(handle_), std::string(name).c_str(), bits, 0) != 0) return fail(errno);
    return {};
}

bool HeldFolder::is_named(const HeldFolder& parent, std::string_view name) const {
    if (bad_name(name)) return false;
    struct stat held {}, named {};
    return ::fstat(fd_of(handle_), &held) == 0 &&
           ::fstatat(fd_of(parent.handle_), std::string(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(named.st_mode) && same_file(held, named);
}

std::expected<void, Error> HeldFolder::remove_from(const HeldFolder& parent, std::string_view name) {
    if (bad_name(name)) return fail(EINVAL);
    struct stat held {};
    if (::fstat(fd_of(handle_), &held) != 0) return fail(errno);
    std::string entry(name);
    if (!is_named(parent, name)) {
        // Moved away: look for it under another name of the parent, by its inode.
        entry.clear();
        int listing = ::openat(fd_of(parent.handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return fail(errno);
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
        if (!dir) {
            ::close(listing);
            return fail(errno);
        }
        while (dirent* found = ::readdir(dir.get())) {
            if (found->d_ino != held.st_ino) continue;
            if (is_named(parent, found->d_name)) {
                entry = found->d_name;
                break;
            }
        }
        if (entry.empty()) return replaced();
    }
    if (int code = injected_fault("remove_dir", parent.entry_path(entry))) return fail(code);
    // rmdir takes only an empty folder and never follows a link: whatever was put at the name
    // between the check and here is at most an empty folder in a folder its owner may write to.
    if (::unlinkat(fd_of(parent.handle_), entry.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
    ::close(fd_of(handle_));
    handle_ = -1;
    return {};
}

}  // namespace nimbrel::platform
