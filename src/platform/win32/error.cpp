/*
 * Maps Windows error codes to messages and kinds. os_error_text asks the system for a code's
 * message, and os_error pairs that text with an ErrorKind chosen from the code. os_error_code goes
 * the other way, giving one code for each kind.
 */
#include "platform/error.hpp"

#include "platform/win32/wide.hpp"

namespace nimbrel::platform {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the message, so the pointer's
    // address is passed cast as the buffer, and the buffer is released with LocalFree.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    // n counts wide characters without the terminator; when the lookup fails it is 0 and the text
    // stays empty.
    if (n > 0 && buffer) text.assign(buffer, n);
    if (buffer) ::LocalFree(buffer);
    // The system's messages end in a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    std::string out = text.empty() ? "Unknown error" : win32::from_wide(text);
    // The code is always appended in decimal, e.g. code 2 ends in " (os error 2)".
    return out + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
    ErrorKind kind = ErrorKind::other;
    // Codes not listed become ErrorKind::other. Several codes share a kind, so a round trip
    // through os_error_code gives the first of them: ERROR_PATH_NOT_FOUND becomes not_found, which
    // maps back to ERROR_FILE_NOT_FOUND.
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
            kind = ErrorKind::not_found;
            break;
        case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: kind = ErrorKind::already_exists; break;
        case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: case ERROR_PRIVILEGE_NOT_HELD:
            kind = ErrorKind::permission_denied;
            break;
        case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: kind = ErrorKind::no_space; break;
        case ERROR_FILENAME_EXCED_RANGE: kind = ErrorKind::name_too_long; break;
        case ERROR_OPERATION_ABORTED: kind = ErrorKind::interrupted; break;
        case ERROR_CANCELLED: kind = ErrorKind::cancelled; break;
        default: break;
    }
    return Error{kind, code, os_error_text(code)};
}

int os_error_code(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::not_found: return ERROR_FILE_NOT_FOUND;
        case ErrorKind::already_exists: return ERROR_FILE_EXISTS;
        case ErrorKind::permission_denied: return ERROR_ACCESS_DENIED;
        case ErrorKind::no_space: return ERROR_DISK_FULL;
        case ErrorKind::name_too_long: return ERROR_FILENAME_EXCED_RANGE;
        case ErrorKind::interrupted: return ERROR_OPERATION_ABORTED;
        case ErrorKind::cancelled: return ERROR_CANCELLED;
        case ErrorKind::unsupported: return ERROR_NOT_SUPPORTED;
        // These kinds have no code of their own and fall through to ERROR_GEN_FAILURE.
        case ErrorKind::replaced: case ErrorKind::other: break;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace nimbrel::platform
