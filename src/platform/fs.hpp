#pragma once
// File-system services. Paths are UTF-8 text (bytes on Linux), absolute where callers need it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace nimbrel::platform {

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
};

enum class Links { follow, no_follow };

std::expected<FileInfo, Error> file_info(const std::string& path, Links links = Links::follow);

struct DirEntry {
    std::string name;
    FileKind kind = FileKind::other;  // of the entry itself, links not followed
};

// What a file is, apart from the names it is reached by (links, "/./", bind mounts): the device
// and inode on Linux.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
std::expected<FileId, Error> file_id(const std::string& path);

// Entries of a folder in the order the file system gives them, without "." and "..". Only
// opening the folder can fail; an entry that can't be read ends the list with those before it.
std::expected<std::vector<DirEntry>, Error> list_dir(const std::string& path);

// The size of the volume that holds `folder` and the bytes on it available to the caller, both in
// bytes. Some network shares (smbnetfs, GVfs's WebDAV mounts) report a volume of no size at all:
// a total of 0, which tells nothing of what is free. A read-only volume (ST_RDONLY, or on
// Windows FILE_READ_ONLY_VOLUME: an optical disc, a squashfs image) may report nothing free
// though it is not full.
struct VolumeSpace {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool read_only = false;
};
std::expected<VolumeSpace, Error> free_space(const std::string& folder);

// Creates an empty file; fails with ErrorKind::already_exists when anything is there.
std::expected<void, Error> create_exclusive(const std::string& path);

// Moves `from` over `to`, replacing `to` whole when it exists.
std::expected<void, Error> replace_file(const std::string& from, const std::string& to);

std::expected<void, Error> remove_file(const std::string& path);

// Makes `path` a new folder that only the user may enter (0700 on POSIX); fails with
// ErrorKind::already_exists when anything is there, a link above all, which is never followed.
std::expected<void, Error> create_private_dir(const std::string& path);
// Removes an empty folder; a link in its place is not followed.
std::expected<void, Error> remove_dir(const std::string& path);

// Gives `target` the permission bits of `source`, so a file put in place of `source` keeps them.
std::expected<void, Error> copy_permissions(const std::string& source, const std::string& target);

// A new folder of this process, open to its user alone (0700; on Windows an access list of the
// user alone, at a path the ANSI code page can name, since tools read their command line in it),
// where argument files live; made at the first call and again whenever it has gone missing.
// Named "nimbrel-{pid}-{random}" in the temporary folder (platform/leftovers.hpp), so that the
// first call of a later process can remove the empty ones that killed processes left.
std::expected<std::string, Error> private_temp_dir();
// Removes every such folder this process made (one may have been replaced while it ran) that
// is empty; for the end of the process.
void remove_private_temp_dir();

// Writes a new file that must not exist yet, readable by the user alone; never follows a link.
std::expected<void, Error> write_new_private_file(const std::string& path, std::string_view content);

std::expected<std::string, Error> read_file(const std::string& path);

std::uint32_t process_id();

// The folder of the running executable.
std::optional<std::string> executable_dir();

}  // namespace nimbrel::platform
