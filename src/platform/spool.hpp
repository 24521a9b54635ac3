#pragma once
// FFmpeg's faststart pass on shares that refuse it. FFmpeg opens its output a second time to read
// it back and rewrites the file's start through its first handle; some network shares as the
// desktop mounts them (GVfs's SMB, SFTP and WebDAV through gvfsd-fuse) refuse that write with
// "Operation not supported". There FFmpeg writes in a local folder instead (the spool), and the
// result is copied into the job's working folder.
#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/leftovers.hpp"

namespace nimbrel::platform {

// Whether the file system of `folder` refuses a file rewritten through one handle after it was
// opened again through another, learned from a small file `name` (a name none of the caller's
// files has) made, rewritten and removed there; a file being written that can't be opened again,
// or read back, is refused too. False where a plain write fails (FFmpeg then says why) and on
// Windows, where no file system is known to refuse it.
bool refuses_rewrite_after_reopen(const HeldFolder& folder, std::string_view name);

// The folder on a disk where a spool goes: $TMPDIR, else /var/tmp (POSIX: not the runtime folder
// of private_temp_dir, which lives in memory and is small); the user's temporary folder on
// Windows.
std::string spool_base();

// A job's spool: "nimbrel-spool-{pid}-{random}" in spool_base(), made with HeldFolder::make_private,
// with FFmpeg's output "nimbrel-out-{pid}-{n}.mp4" in it, so that what a killed process left goes
// by the rule of leftovers.hpp.
inline constexpr LeftoverPattern spool_file_leftovers{"nimbrel-out-", LeftoverTail::counter, LeftoverKind::file,
                                                      ".mp4"};
inline constexpr LeftoverPattern spool_dir_leftovers{"nimbrel-spool-", LeftoverTail::random, LeftoverKind::folder,
                                                     {}, &spool_file_leftovers};

// Copies the regular file `name` of `from` (a link is never followed) to `to_name` of `to`, a new
// file made exclusively (already_exists when anything has the name), 0600 on POSIX, the folder's
// rights on Windows; a copy that fails on the way is removed. The fault seam sees it as "copy_file" with the new
// file's path.
std::expected<void, Error> copy_file(const HeldFolder& from, std::string_view name, const HeldFolder& to,
                                     std::string_view to_name);

}  // namespace nimbrel::platform
