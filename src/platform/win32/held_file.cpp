/*
 * Opens one regular file inside a held folder by name, then reads or writes it at explicit
 * offsets. open rejects a name with a separator or NUL and opens the entry itself rather than
 * following a reparse point. It also refuses a folder, a reparse point or a non-disk handle, and
 * records the size once. A move hands the handle over and leaves the source at -1, which the
 * destructor and move assignment take as nothing to close. read_at and write_at loop in chunks,
 * each call with its own offset, so they never use the handle's file pointer.
 */
#include "platform/held_file.hpp"

#include "platform/held_folder.hpp"
#include "platform/win32/wide.hpp"

#include <algorithm>
#include <utility>

#include "platform/fault.hpp"

namespace nimbrel::platform {

namespace {

using win32::fail;
using win32::fail_last;

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Splits a 64-bit offset into its two DWORD halves. For example, 0x100000010 gives OffsetHigh 1
// and Offset 0x10. The rest of the struct stays zeroed.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// One call moves at most this much, well within a DWORD.
constexpr std::size_t MAX_CALL = 1u << 30;

}  // namespace

std::expected<HeldFile, Error> HeldFile::open(const HeldFolder& folder, std::string_view name, Access access) {
    if (name.empty() || name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos)
        return fail(ERROR_INVALID_NAME);
    const std::string path = folder.entry_path(name);
    auto wide = win32::system_path(path);
    if (!wide) return std::unexpected(wide.error());
    // The held folder can't be renamed while the job holds it, so its path reaches this entry;
    // a reparse point at the name is opened as itself, never followed.
    const DWORD wanted = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Only read sharing is granted, so while this handle stays open no one else can open the file
    // for writing, rename it or delete it.
    HANDLE handle = ::CreateFileW(wide->c_str(), wanted, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            // A folder at the name is refused this way.
            DWORD attributes = ::GetFileAttributesW(wide->c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return std::unexpected(Error{ErrorKind::replaced, 0, "the entry is not a regular file"});
            return fail(ERROR_ACCESS_DENIED);
        }
        return fail_last();
    }
    HeldFile file;
    file.path_ = path;
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle already belongs to file here, so every early return closes it through the
    // destructor.
    if (!::GetFileInformationByHandle(handle, &info)) return fail_last();
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ||
        ::GetFileType(handle) != FILE_TYPE_DISK)
        return std::unexpected(Error{ErrorKind::replaced, 0, "the entry is not a regular file"});
    // The size is taken once at open and is not refreshed by write_at.
    file.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), handle_(std::exchange(other.handle_, -1)),
      size_(std::exchange(other.size_, 0)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(handle_of(handle_));
        path_ = std::exchange(other.path_, {});
        handle_ = std::exchange(other.handle_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

HeldFile::~HeldFile() {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

std::expected<std::size_t, Error> HeldFile::read_at(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        OVERLAPPED where = at(offset + done);
        DWORD got = 0;
        // Each call is capped at MAX_CALL. For example, 2.5 GiB is read as 1 GiB, then 1 GiB, then
        // 0.5 GiB.
        const DWORD want = static_cast<DWORD>(std::min(into.size() - done, MAX_CALL));
        if (!::ReadFile(handle_of(handle_), into.data() + done, want, &got, &where)) {
            // Reaching the end of the file is not an error. The caller gets a count shorter than
            // into.size().
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return fail_last();
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::expected<void, Error> HeldFile::write_at(std::uint64_t offset, std::string_view bytes) const {
    // An injected fault for this path fails the write before any byte reaches the file.
    if (int code = detail::injected_fault("write_file", path_)) return fail(static_cast<DWORD>(code));
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED where = at(offset + done);
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min(bytes.size() - done, MAX_CALL));
        if (!::WriteFile(handle_of(handle_), bytes.data() + done, want, &wrote, &where)) return fail_last();
        // A successful call that writes nothing would otherwise loop forever, so it is reported as
        // a write fault.
        if (wrote == 0) return fail(ERROR_WRITE_FAULT);
        done += wrote;
    }
    return {};
}

}  // namespace nimbrel::platform
