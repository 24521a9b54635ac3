#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/fault.hpp"
#include "platform/leftovers.hpp"
#include "platform/path.hpp"
#include "platform/posix/fd.hpp"

namespace nimbrel::platform {

namespace {

using detail::injected_fault;
using posix::open_path;

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::symlink;
    return FileKind::other;
}

// The system call would read a path only up to an embedded NUL and act on another file than the
// one named; such a text names no file at all.
bool cut_short(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

std::expected<FileInfo, Error> file_info(const std::string& path, Links links) {
    if (cut_short(path)) return fail(EINVAL);
    struct stat st {};
    int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return fail(errno);
    return FileInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<FileId, Error> file_id(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errno);
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<std::vector<DirEntry>, Error> list_dir(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    if (int code = injected_fault("list_dir", path)) return fail(code);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail(errno);
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        dirent* entry = injected_fault("read_dir_entry", path) ? nullptr : ::readdir(dir);
        // A read failing part way ends the listing: the entries already read still count, and
        // the stream can't step past the failed read to the ones after it.
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FileKind kind;
        switch (entry->d_type) {
            case DT_REG: kind = FileKind::regular; break;
            case DT_DIR: kind = FileKind::directory; break;
            case DT_LNK: kind = FileKind::symlink; break;
            case DT_UNKNOWN: {
                // Some file systems leave the type out; ask for it without following links.
                struct stat st {};
                kind = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                           ? kind_of(st.st_mode)
                           : FileKind::other;
                break;
            }
            default: kind = FileKind::other; break;
        }
        entries.push_back(DirEntry{std::string(name), kind});
    }
    return entries;
}

std::expected<VolumeSpace, Error> free_space(const std::string& folder) {
    if (cut_short(folder)) return fail(EINVAL);
    if (int code = injected_fault("free_space", folder)) return fail(code);
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return fail(errno);
    const auto block = static_cast<std::uint64_t>(vfs.f_frsize);
    return VolumeSpace{.total = static_cast<std::uint64_t>(vfs.f_blocks) * block,
                       .available = static_cast<std::uint64_t>(vfs.f_bavail) * block,
                       .read_only = (vfs.f_flag & ST_RDONLY) != 0};
}

std::expected<void, Error> create_exclusive(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    if (int code = injected_fault("create_exclusive", path)) return fail(code);
    auto made = open_path(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!made) return std::unexpected(made.error());
    return {};
}

std::expected<void, Error> replace_file(const std::string& from, const std::string& to) {
    if (cut_short(from) || cut_short(to)) return fail(EINVAL);
    if (int code = injected_fault("replace_file", to)) return fail(code);
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
    return {};
}

std::expected<void, Error> remove_file(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    if (int code = injected_fault("remove_file", path)) return fail(code);
    if (::unlink(path.c_str()) != 0) return fail(errno);
    return {};
}

std::expected<void, Error> create_private_dir(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    if (int code = injected_fault("create_private_dir", path)) return fail(code);
    // mkdir fails on anything at the name, a dangling link included, and never follows it.
    if (::mkdir(path.c_str(), 0700) != 0) return fail(errno);
    return {};
}

std::expected<void, Error> remove_dir(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    if (int code = injected_fault("remove_dir", path)) return fail(code);
    if (::rmdir(path.c_str()) != 0) return fail(errno);
    return {};
}

std::expected<void, Error> copy_permissions(const std::string& source, const std::string& target) {
    if (cut_short(source) || cut_short(target)) return fail(EINVAL);
    if (int code = injected_fault("copy_permissions", target)) return fail(code);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(errno);
    if (::chmod(target.c_str(), st.st_mode & 07777) != 0) return fail(errno);
    return {};
}

namespace {
std::mutex temp_dir_mutex;
std::optional<std::string> temp_dir;  // the folder in use, while it stands
std::vector<std::string> made_dirs;   // every folder this process made, in use or replaced

// Still the folder mkdtemp made for us: a directory (not a link put in its place) of ours alone.
bool still_ours(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}
}  // namespace

std::expected<std::string, Error> private_temp_dir() {
    std::lock_guard lock(temp_dir_mutex);
    // A temporary-folder cleaner may take the folder away, and a first attempt may have failed:
    // it is made again whenever it is missing.
    if (temp_dir && still_ours(*temp_dir)) return *temp_dir;
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (!base || !*base || ::access(base, W_OK | X_OK) != 0) base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    // Once a process: the folders of killed processes go first.
    static bool swept = false;
    if (!std::exchange(swept, true)) remove_leftovers(base, private_dir_leftovers);
    // The process id tells a later process whose folder it is; mkdtemp makes it with mode 0700
    // under a name nobody could have planted.
    std::string pattern = join_path(base, leftover_name(private_dir_leftovers, process_id(), "XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) return fail(errno);
    temp_dir = pattern;
    made_dirs.push_back(pattern);
    return pattern;
}

void remove_private_temp_dir() {
    std::lock_guard lock(temp_dir_mutex);
    // rmdir only takes an empty folder, so a run still writing its argument file keeps it; nor
    // does it follow a link put in place of a replaced one.
    std::vector<std::string> kept;
    for (const std::string& dir : made_dirs)
        if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) kept.push_back(dir);
    made_dirs = std::move(kept);
}

std::expected<void, Error> write_new_private_file(const std::string& path, std::string_view content) {
    if (cut_short(path)) return fail(EINVAL);
    if (int code = injected_fault("write_new_private_file", path)) return fail(code);
    auto file = open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return std::unexpected(file.error());
    auto written = posix::write_all(file->get(), content);
    if (auto closed = file->close(); !closed && written) written = closed;
    if (!written) ::unlink(path.c_str());
    return written;
}

std::expected<std::string, Error> read_file(const std::string& path) {
    if (cut_short(path)) return fail(EINVAL);
    auto file = open_path(path, O_RDONLY);
    if (!file) return std::unexpected(file.error());
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace nimbrel::platform
