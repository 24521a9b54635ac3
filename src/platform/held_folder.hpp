#pragma once
// A folder held by a handle, and the entries named relative to it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace nimbrel::platform {

// Which permission bits a file put in place takes from its source: `exact` for one that replaces
// the source (all of its bits), `new_copy` for a copy beside it (what cp gives a copy in the
// source's folder: the source's read, write and execute bits, limited by the umask or, where the
// folder has a default ACL, by the kernel's inheritance of it, the ACL's entries included; never
// setuid, setgid or sticky). A file system that keeps no bits gives what it gives: a chmod it
// refuses or ignores is no failure. Windows keeps no such bits: a file takes the rights of the
// folder it is made in.
enum class Permissions { exact, new_copy };

// Whether HeldFolder::remove_from puts what was removed on the disk before it returns.
enum class Removal { unflushed, flushed };

// A folder held by a handle. Every call names an entry of it relative to the handle, so once it
// is held, renaming the folder or putting a link at its old name changes nothing these calls
// reach. Move-only with an empty state; the destructor only closes the handle. The fault seam
// sees each call under its path-based name ("create_exclusive", "replace_file", ...) with the
// entry's path, and on POSIX each chmod as "change_mode" (its error number is then the chmod's).
class HeldFolder {
public:
    HeldFolder() = default;
    // Holds an existing folder; the path is followed as the user gave it. The handle only names
    // the folder (O_PATH on Linux), so a folder the user may write to but not list will do.
    static std::expected<HeldFolder, Error> open(const std::string& path);
    // Makes `name` a new folder inside `parent`, open to the user alone (0700), and holds it.
    // Fails with already_exists when anything has the name (a link is never followed), and with
    // `replaced` when what the name reaches once made is not that folder (not a folder, another
    // inode or device, another owner, other bits; the last two only where the file system keeps
    // owners and bits, which FAT, exFAT, NTFS through FUSE and SMB often don't, showing every
    // entry with the mount's). On Windows the folder is held without delete sharing: nobody can
    // rename or remove it while it is held. The fault seam is asked "made_private_dir" once the
    // folder is held, so a test can act between making it and using it, and on POSIX "made_dir"
    // right after mkdir, so a test can act before it is checked.
    static std::expected<HeldFolder, Error> make_private(const HeldFolder& parent, std::string_view name);

    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    explicit operator bool() const;
    // The path the folder had when it was held: for texts, and for what a tool is given on Windows.
    const std::string& path() const { return path_; }
    std::string entry_path(std::string_view name) const;
    // What a tool started in this folder (CommandLine::folder) calls its entry `name`: the name
    // itself on POSIX, where the tool starts inside the folder by the handle; on Windows, whose
    // current folder can't hold a long path, the entry's verbatim absolute path (the held folder
    // can't be renamed).
    std::string tool_name(std::string_view name) const;

    // The entry itself, a link not followed.
    std::expected<FileInfo, Error> info(std::string_view name) const;
    // A regular file (not a link) of this process's user, or of the folder's owner (on a file
    // system that keeps no owners, every entry has the mount's).
    bool holds_own_file(std::string_view name) const;
    // Creates an empty file; already_exists when anything has the name, never following a link.
    std::expected<void, Error> create_exclusive(std::string_view name) const;
    std::expected<void, Error> remove_file(std::string_view name) const;
    // Moves the entry `name` over `to_name` in `to`, replacing it whole when it exists.
    std::expected<void, Error> move(std::string_view name, const HeldFolder& to, std::string_view to_name) const;
    // Moves the entry `name` to `to_name` in `to`, which must be free: the test and the move in one
    // step (renameat2 with RENAME_NOREPLACE; on Windows MoveFileExW without replace, written
    // through), so the name never holds anything but the whole entry. Fails with already_exists
    // when anything has the name, name_too_long where the file system holds no such name, and
    // unsupported where the file system refuses a move that won't replace (EINVAL, ENOSYS,
    // EOPNOTSUPP: some FUSE drivers). The fault seam sees "move_new" with the new entry's path
    // (and on Windows "write_through" after it).
    std::expected<void, Error> move_new(std::string_view name, const HeldFolder& to, std::string_view to_name) const;
    // Gives the entry `name` the permission bits of the file at `source`, as `how` says.
    std::expected<void, Error> take_permissions(std::string_view name, const std::string& source,
                                                Permissions how) const;

    // Puts the file `name` (opened by its name through the handle, a link not followed) on the
    // disk: fsync on POSIX, FlushFileBuffers on Windows. A file system that can't flush (EINVAL,
    // ENOTSUP, EROFS, or their Windows forms) is no failure; EIO, ENOSPC, EDQUOT are. The fault
    // seam sees "flush_file" with the entry's path, its error number then the flush's.
    std::expected<void, Error> flush(std::string_view name) const;
    // Puts on the disk that a move put `name` in this folder: on POSIX the folder is flushed,
    // opened for reading through the handle ("flush_dir" with the folder's path), and where the
    // user may not list it, the file `name` once more (flush), which on journalling file systems
    // commits the move with it. On Windows the move itself was written through
    // (MOVEFILE_WRITE_THROUGH, seen by the seam as "write_through" after "replace_file"), and
    // only the seam is asked "flush_dir".
    std::expected<void, Error> flush_moved(std::string_view name) const;

    // Whether `name` in `parent` still reaches this folder.
    bool is_named(const HeldFolder& parent, std::string_view name) const;
    // Removes this (empty) folder from `parent` while `name` there still reaches it; when the
    // folder was moved to another name in `parent`, under that name. Anything else at `name` is
    // left alone (not_found or replaced). The folder is no longer held afterwards. With
    // Removal::flushed, what was removed from `parent` up to then (this folder, and whatever else
    // went before it) is then put on the disk, even when this folder could not be removed:
    // `parent` is flushed, opened for reading through its handle ("flush_dir" with its path);
    // where the user may not list it, this folder's own handle is flushed instead ("flush_dir"
    // with this folder's path), which on journalling file systems (ext4, XFS) commits the
    // removals with it. A flush the file system can't do is no failure, as for flush. On Windows
    // only the seam is asked "flush_dir" (parent's path).
    std::expected<void, Error> remove_from(const HeldFolder& parent, std::string_view name,
                                           Removal how = Removal::unflushed);

    // For the platform layer's own calls (starting a child inside the folder).
    std::intptr_t native_handle() const { return handle_; }

private:
    std::expected<void, Error> remove_entry_from(const HeldFolder& parent, std::string_view name) const;

    std::string path_;
    std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows; -1 for none
};

}  // namespace nimbrel::platform
