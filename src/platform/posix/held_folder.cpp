#include "platform/held_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/posix/entry.hpp"
#include "platform/posix/fd.hpp"

namespace nimbrel::platform {

namespace {

using detail::injected_fault;

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

std::unexpected<Error> replaced() {
    return std::unexpected(Error{ErrorKind::replaced, 0, "the folder at that name is not the one made"});
}

using posix::bad_name;
using posix::Fd;
using posix::fd_of;
using posix::open_at;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where a file system keeps no permission bits (FAT, exFAT, NTFS through FUSE, SMB without Unix
// extensions), chmod is refused with one of these, or accepted and ignored.
bool refused_by_file_system(int code) { return code == EPERM || code == ENOSYS || code == EOPNOTSUPP; }

// chmod of the open file `fd`, or of its entry `name` when one is given, through the fault seam;
// the error number, or 0.
int change_mode(int fd, const std::string& name, mode_t bits, const std::string& path) {
    if (int code = injected_fault("change_mode", path)) return code;
    // fchmodat follows a link; callers name only files they checked, in a folder of their own.
    const int rc = name.empty() ? ::fchmod(fd, bits) : ::fchmodat(fd, name.c_str(), bits, 0);
    return rc == 0 ? 0 : errno;
}

// The access ACL of an open file, as the kernel stores it; none where it has none (its bits say
// it all) or the file system keeps none.
std::optional<std::string> access_acl(int fd) {
    constexpr const char* key = "system.posix_acl_access";
    for (;;) {
        ssize_t size = ::fgetxattr(fd, key, nullptr, 0);
        if (size <= 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t read = ::fgetxattr(fd, key, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<std::size_t>(read));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;  // it grew in between: ask again
    }
}

// What a file made in a folder was given.
struct MadeFile {
    struct stat status {};
    std::optional<std::string> acl;
};
// Makes a file in `folder` with `bits` as any program's new file is made there (the umask or the
// folder's default ACL applied), runs `inspect` on it while it is held, and removes it again.
// Only in a folder of the job's own, under a name none of the job's files has.
template <class Inspect>
std::expected<MadeFile, Error> make_and_remove(int folder, const std::string& folder_path, mode_t bits,
                                                Inspect&& inspect) {
    constexpr const char* name = "rights.probe";
    auto file = open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, bits);
    if (!file) return std::unexpected(file.error());
    MadeFile made;
    int code = ::fstat(file->get(), &made.status) == 0 ? 0 : errno;
    if (code == 0) {
        made.acl = access_acl(file->get());
        code = inspect(file->get(), made, join_path(folder_path, name));
    }
    file->reset();
    // Closed first: a FUSE driver keeps a file removed while open under a hidden name.
    if (::unlinkat(folder, name, 0) != 0 && code == 0) code = errno;
    if (code != 0) return fail(code);
    return made;
}

// Whether the file system of `folder` keeps owners (a new file is this user's) and permission
// bits (a chmod of it holds), learned from a file made there.
struct Kept {
    bool owners = true;
    bool bits = true;
};
std::expected<Kept, Error> what_is_kept(int folder, const std::string& folder_path) {
    Kept kept;
    auto made = make_and_remove(folder, folder_path, 0600, [&](int fd, const MadeFile& file, const std::string& path) {
        kept.owners = file.status.st_uid == ::geteuid();
        struct stat after {};
        const int code = change_mode(fd, "", 0600, path);
        kept.bits = code == 0 && ::fstat(fd, &after) == 0 && (after.st_mode & 07777) == 0600;
        return code == 0 || refused_by_file_system(code) ? 0 : code;
    });
    if (!made) return std::unexpected(made.error());
    return kept;
}

// A file system that can't flush (some FUSE drivers, special files, a read-only mount) has
// nothing more to put on the disk: that is no failure. An error that loses data (EIO, ENOSPC,
// EDQUOT) is.
bool flush_unsupported(int code) { return code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP || code == EROFS; }

// fsync of `fd` through the fault seam (its error number is then the fsync's); the error number,
// or 0. EINTR is retried: a flush asked again writes nothing twice.
int flush_descriptor(int fd, std::string_view operation, const std::string& path) {
    int code = injected_fault(operation, path);
    if (code == 0) {
        int rc;
        do rc = ::fsync(fd);
        while (rc != 0 && errno == EINTR);
        code = rc == 0 ? 0 : errno;
    }
    return flush_unsupported(code) ? 0 : code;
}

// Opens the entry `name` of `folder` for reading, never following a link.
std::expected<Fd, Error> open_entry(int folder, const std::string& name, int flags) {
    return open_at(folder, name, flags | O_RDONLY | O_NOFOLLOW);
}

}  // namespace

std::expected<HeldFolder, Error> HeldFolder::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail(EINVAL);
    // A handle that only names the folder: enough to make, move and remove entries in it, and
    // it needs no right to list the folder (a drop folder may be written to but not read).
    auto fd = posix::open_path(path, O_PATH | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    HeldFolder folder;
    folder.path_ = path;
    folder.handle_ = fd->release();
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
    (void)injected_fault("made_dir", path);
    struct stat made {};
    if (::fstatat(parent_fd, entry.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    auto opened = open_at(parent_fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) {
        const int code = opened.error().code;
        return code == ELOOP || code == ENOTDIR ? replaced() : std::unexpected(opened.error());
    }
    HeldFolder folder;
    folder.path_ = path;
    folder.handle_ = opened->release();
    const int fd = fd_of(folder.handle_);

    // The folder made: a directory on the parent's device, the inode the name had just after
    // mkdir, of ours and with no one else's bits. Anything else was put there in the meantime. A
    // group share's setgid bit is handed down to every folder made in it. Where the file system
    // keeps no owners or no bits (every entry shows the mount's), those two checks mean nothing
    // and are left out; what it keeps is learned from a file made inside, held while it is looked
    // at, so a folder someone else made can't pass for such a drive.
    struct stat held {}, above {};
    if (::fstat(fd, &held) != 0 || ::fstat(parent_fd, &above) != 0) return fail(errno);
    if (!S_ISDIR(held.st_mode) || held.st_dev != above.st_dev || !same_file(held, made)) return replaced();
    const mode_t inherited = above.st_mode & S_ISGID;
    const bool ours = held.st_uid == ::geteuid();
    const bool private_bits = (held.st_mode & 07077 & ~inherited) == 0;
    // Failing once the name reached the folder made, the (empty) folder goes again, so a later
    // job isn't refused its name.
    auto give_up = [&](const Error& error) -> std::expected<HeldFolder, Error> {
        (void)folder.remove_from(parent, name);
        return std::unexpected(error);
    };
    if (!ours || !private_bits) {
        auto kept = what_is_kept(fd, path);
        // A folder just made holds nothing and lets us make a file in it: a name already
        // inside, or a refusal, is someone else's folder.
        if (!kept) {
            const ErrorKind kind = kept.error().kind;
            return kind == ErrorKind::already_exists || kind == ErrorKind::permission_denied ? replaced()
                                                                                            : give_up(kept.error());
        }
        if ((kept->owners && !ours) || (kept->bits && !private_bits)) return replaced();
    }
    // A umask that takes the owner's own bits would leave a folder nobody may write to.
    if ((held.st_mode & 0700) != 0700) {
        const int code = change_mode(fd, "", 0700 | inherited, path);
        if (code != 0 && !refused_by_file_system(code)) return give_up(os_error(code));
    }
    if (int code = injected_fault("made_private_dir", path)) return give_up(os_error(code));
    return folder;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), handle_(std::exchange(other.handle_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Fd(fd_of(handle_)).reset();
        path_ = std::exchange(other.path_, {});
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// The handle is kept as the shared header's number; an Fd takes it over to close it.
HeldFolder::~HeldFolder() { Fd(fd_of(handle_)).reset(); }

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
    struct stat folder {};
    // Where the file system keeps no owners every entry has the folder's, the mount's owner.
    return ::fstatat(fd_of(handle_), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) &&
           (st.st_uid == ::geteuid() || (::fstat(fd_of(handle_), &folder) == 0 && st.st_uid == folder.st_uid));
}

std::expected<void, Error> HeldFolder::create_exclusive(std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    if (int code = injected_fault("create_exclusive", entry_path(name))) return fail(code);
    auto made = open_at(fd_of(handle_), std::string(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!made) return std::unexpected(made.error());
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

std::expected<void, Error> HeldFolder::move_new(std::string_view name, const HeldFolder& to,
                                                std::string_view to_name) const {
    if (bad_name(name) || bad_name(to_name)) return fail(EINVAL);
    int code = injected_fault("move_new", to.entry_path(to_name));
    if (code == 0 && ::renameat2(fd_of(handle_), std::string(name).c_str(), fd_of(to.handle_),
                                 std::string(to_name).c_str(), RENAME_NOREPLACE) != 0)
        code = errno;
    if (code == 0) return {};
    Error error = os_error(code);
    // A FUSE driver without the flag answers EINVAL (the kernel's word for its ENOSYS).
    if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP) error.kind = ErrorKind::unsupported;
    return std::unexpected(std::move(error));
}

std::expected<void, Error> HeldFolder::take_permissions(std::string_view name, const std::string& source,
                                                        Permissions how) const {
    if (bad_name(name) || source.find('\0') != std::string::npos) return fail(EINVAL);
    const std::string entry(name), path = entry_path(name);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(errno);
    mode_t bits = st.st_mode & 07777;
    if (how == Permissions::new_copy) {
        // What cp gives: a file made with the source's bits, limited by the umask or, where the
        // folder has a default ACL, by the kernel's inheritance of it. This folder was made in
        // the source's and carries its default ACL, so a file made here gets what one made
        // beside the source gets.
        auto made = make_and_remove(fd_of(handle_), path_, st.st_mode & 0777,
                                    [](int, const MadeFile&, const std::string&) { return 0; });
        if (!made) return std::unexpected(made.error());
        if (made->acl) {
            // The ACL sets the bits with it (the group's show its mask).
            auto file = open_entry(fd_of(handle_), entry, 0);
            if (!file) return std::unexpected(file.error());
            if (::fsetxattr(file->get(), "system.posix_acl_access", made->acl->data(), made->acl->size(), 0) != 0)
                return fail(errno);
            return {};
        }
        bits = made->status.st_mode & 0777;
    }
    // A drive that keeps no bits gives a file what it gives.
    const int code = change_mode(fd_of(handle_), entry, bits, path);
    if (code != 0 && !refused_by_file_system(code)) return fail(code);
    return {};
}

std::expected<void, Error> HeldFolder::flush(std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    auto file = open_entry(fd_of(handle_), std::string(name), 0);
    if (!file) return std::unexpected(file.error());
    if (int code = flush_descriptor(file->get(), "flush_file", entry_path(name))) return fail(code);
    return {};
}

std::expected<void, Error> HeldFolder::flush_moved(std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    // The handle only names the folder: fsync needs one opened for reading.
    auto folder = open_entry(fd_of(handle_), ".", O_DIRECTORY);
    if (!folder) {
        // A folder the user may write to but not list: the moved file's own flush commits the
        // journal its move is in (ext4, XFS, Btrfs).
        if (folder.error().code != EACCES && folder.error().code != EPERM) return std::unexpected(folder.error());
        auto flushed = flush(name);
        // A file that took bits nobody may read (0000, 0200) can't be opened again: its data was
        // flushed before the move, and the move is in the journal ahead of the job's next step.
        if (!flushed && flushed.error().kind == ErrorKind::permission_denied) return {};
        return flushed;
    }
    if (int code = flush_descriptor(folder->get(), "flush_dir", path_)) return fail(code);
    return {};
}

bool HeldFolder::is_named(const HeldFolder& parent, std::string_view name) const {
    if (bad_name(name)) return false;
    struct stat held {}, named {};
    return ::fstat(fd_of(handle_), &held) == 0 &&
           ::fstatat(fd_of(parent.handle_), std::string(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(named.st_mode) && same_file(held, named);
}

std::expected<void, Error> HeldFolder::remove_from(const HeldFolder& parent, std::string_view name, Removal how) {
    auto removed = remove_entry_from(parent, name);
    if (how == Removal::flushed) {
        int code;
        auto above = open_entry(fd_of(parent.handle_), ".", O_DIRECTORY);
        if (above) {
            code = flush_descriptor(above->get(), "flush_dir", parent.path_);
        } else if (above.error().code == EACCES || above.error().code == EPERM) {
            // A folder the user may write to but not list: this folder's own flush (removed, its
            // inode changed by the removal) commits the journal the removals are in.
            code = flush_descriptor(fd_of(handle_), "flush_dir", path_);
        } else {
            code = above.error().code;
        }
        if (removed && code != 0) removed = fail(code);
    }
    if (removed) Fd(fd_of(std::exchange(handle_, -1))).reset();
    return removed;
}

std::expected<void, Error> HeldFolder::remove_entry_from(const HeldFolder& parent, std::string_view name) const {
    if (bad_name(name)) return fail(EINVAL);
    struct stat held {};
    if (::fstat(fd_of(handle_), &held) != 0) return fail(errno);
    std::string entry(name);
    if (!is_named(parent, name)) {
        // Moved away: look for it under another name of the parent, by its inode.
        entry.clear();
        auto listing = open_at(fd_of(parent.handle_), ".", O_RDONLY | O_DIRECTORY);
        if (!listing) return std::unexpected(listing.error());
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing->get()), ::closedir);
        if (!dir) return fail(errno);
        listing->release();  // the stream owns it now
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
    return {};
}

}  // namespace nimbrel::platform
