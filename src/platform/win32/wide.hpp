#pragma once
// UTF-8 at the interface, UTF-16 at the system calls.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace nimbrel::platform::win32 {

inline std::unexpected<Error> fail(DWORD code) { return std::unexpected(os_error(static_cast<int>(code))); }
inline std::unexpected<Error> fail_last() { return fail(::GetLastError()); }

// Strict: a text that is not valid UTF-8, or that holds a NUL (the system would read only the
// part before it and act on another file), names nothing.
std::expected<std::wstring, Error> to_wide(std::string_view utf8);

// Lossy: an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view utf16);

// The name a file-system call takes: an absolute path in its verbatim form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), so the system neither trims trailing dots and spaces, nor
// reads device names (NUL, COM1), nor stops at 260 characters. "." and ".." components and doubled
// or forward separators are resolved here as the system would; every other component is taken
// exactly. Relative and device ("\\.\") paths pass unchanged.
std::expected<std::wstring, Error> system_path(std::string_view utf8);

// Whether the ANSI code page names the text exactly, without best-fit stand-ins: programs that
// read their command line or their own path in it (ExifTool) see only such names right.
bool ansi_holds(std::wstring_view path);

// The short (8.3) form of an existing file or folder, as the system gives it: a component
// without a short name stays long.
std::expected<std::wstring, Error> short_path(const std::wstring& path);

// The user this process runs as, in SDDL's text form ("S-1-5-21-…"), for access lists.
std::expected<std::wstring, Error> current_user_sid();

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// Who may open what the program keeps to itself; nothing is inherited from the folder it is in.
enum class PrivateTo {
    user_folder,    // a folder: full access for this user alone, passed on to what it holds (0700)
    user_and_system_file,  // a file: full access for this user and the system, which installs it (0600)
};
std::expected<SecurityDescriptor, Error> private_descriptor(PrivateTo what);

// Closes a handle when it goes; INVALID_HANDLE_VALUE and null both mean none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (*this) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace nimbrel::platform::win32
