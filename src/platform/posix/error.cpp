/*
 * Turns an errno value into the platform layer's Error, pairing a kind chosen from the code with
 * the system's message text and the number. It also maps a kind back to an errno value for code
 * that must report one.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace nimbrel::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The text is copied into the returned string here, while buffer still exists.
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
    ErrorKind kind = ErrorKind::other;
    switch (code) {
        case ENOENT: case ENOTDIR: kind = ErrorKind::not_found; break;
        case EEXIST: kind = ErrorKind::already_exists; break;
        case EACCES: case EPERM: case EROFS: kind = ErrorKind::permission_denied; break;
        case ENOSPC: case EDQUOT: kind = ErrorKind::no_space; break;
        case ENAMETOOLONG: kind = ErrorKind::name_too_long; break;
        case EINTR: kind = ErrorKind::interrupted; break;
        case ECANCELED: kind = ErrorKind::cancelled; break;
        default: break;
    }
    return Error{kind, code, os_error_text(code)};
}

int os_error_code(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::not_found: return ENOENT;
        case ErrorKind::already_exists: return EEXIST;
        case ErrorKind::permission_denied: return EACCES;
        case ErrorKind::no_space: return ENOSPC;
        case ErrorKind::name_too_long: return ENAMETOOLONG;
        case ErrorKind::interrupted: return EINTR;
        case ErrorKind::cancelled: return ECANCELED;
        case ErrorKind::unsupported: return EINVAL;
        // replaced and other have no errno of their own and end as EIO. The mapping loses detail:
        // os_error(ENOTDIR) has kind not_found, which maps back to ENOENT.
        case ErrorKind::replaced: case ErrorKind::other: break;
    }
    return EIO;
}

}  // namespace nimbrel::platform
