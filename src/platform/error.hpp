#pragma once
// Errors of the platform layer: a kind callers branch on, the OS code, and the text as the
// system prints it ("No such file or directory (os error 2)").
#include <string>

namespace nimbrel::platform {

// `replaced`: what a held folder's name reaches is not the folder made or held (someone moved it
// away and put something else there); ours, without an OS code. `cancelled`: called off, as a
// job's child is while the program is ending its children (end_children, process.hpp).
// `name_too_long`: the file system holds no name that long (its own limit: 255 bytes on ext4,
// 255 UTF-16 units on exFAT and NTFS). `unsupported`: the file system can't do the call in the
// form asked (a move that refuses to replace, on some FUSE drivers); only the calls that say so
// give it.
enum class ErrorKind {
    not_found, already_exists, permission_denied, no_space, name_too_long, interrupted, cancelled, replaced,
    unsupported, other
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    int code = 0;          // the OS error number, 0 when the error is ours
    std::string message;   // ready to show: system text + " (os error N)"
};

// The system's text for an OS error number, followed by " (os error N)".
std::string os_error_text(int code);
Error os_error(int code);

// An OS error number of that kind (EACCES, or ERROR_ACCESS_DENIED on Windows), for making a call
// fail through the fault seam; `other` gives a general input/output failure.
int os_error_code(ErrorKind kind);

}  // namespace nimbrel::platform
