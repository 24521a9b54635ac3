#include "platform/held_folder.hpp"

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/win32/wide.hpp"

#include <utility>

#include "platform/fault.hpp"

namespace nimbrel::platform {

namespace {

using detail::injected_fault;
using win32::fail;
using win32::fail_last;
using win32::system_path;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<Error> replaced() {
    return std::unexpected(Error{ErrorKind::replaced, 0, "the folder at that name is not the one made"});
}

// A name with a separator or a NUL would reach another entry than the one named.
bool bad_name(std::string_view name) {
    return name.empty() || name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos;
}

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t value_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    DWORD attributes = 0;
    bool operator==(const Identity& other) const { return volume == other.volume && index == other.index; }
};

std::expected<Identity, Error> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return fail_last();
    return Identity{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                    info.dwFileAttributes};
}

// A volume that can't flush (a read-only or write-protected one, some network redirectors) has
// nothing more to put on the disk: that is no failure.
bool flush_unsupported(DWORD code) {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
           code == ERROR_WRITE_PROTECT;
}

}  // namespace

std::expected<HeldFolder, Error> HeldFolder::open(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    // Full sharing: the job only names entries of the user's folder, it doesn't pin it.
    HANDLE handle = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_last();
    HeldFolder folder;
    folder.path_ = path;
    folder.handle_ = value_of(handle);
    auto id = identity_of(handle);
    if (!id) return std::unexpected(id.error());
    if (!(id->attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_DIRECTORY);
    return folder;
}

std::expected<HeldFolder, Error> HeldFolder::make_private(const HeldFolder& parent, std::string_view name) {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    const std::string path = parent.entry_path(name);
    if (auto made = create_private_dir(path); !made) return std::unexpected(made.error());
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    // Held without delete sharing for as long as the job runs: nobody can rename or remove the
    // folder (nor put a junction in its place) until the job lets it go. Our own DELETE access
    // removes it at the end by this handle.
    HANDLE handle = ::CreateFileW(wide->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_last();
    HeldFolder folder;
    folder.path_ = path;
    folder.handle_ = value_of(handle);
    // Between making and opening it, someone may have put a link in its place.
    auto id = identity_of(handle);
    if (!id) return std::unexpected(id.error());
    if (!(id->attributes & FILE_ATTRIBUTE_DIRECTORY) || (id->attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return replaced();
    if (int code = injected_fault("made_private_dir", path)) return fail(static_cast<DWORD>(code));
    return folder;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), handle_(std::exchange(other.handle_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(handle_of(handle_));
        path_ = std::exchange(other.path_, {});
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

HeldFolder::operator bool() const { return handle_ != -1; }

std::string HeldFolder::entry_path(std::string_view name) const { return join_path(path_, name); }

std::string HeldFolder::tool_name(std::string_view name) const {
    // The exact name, as every call of ours takes it; the held folder keeps its path valid.
    auto wide = system_path(entry_path(name));
    return wide ? win32::from_wide(*wide) : entry_path(name);
}

std::expected<FileInfo, Error> HeldFolder::info(std::string_view name) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    return file_info(entry_path(name), Links::no_follow);
}

bool HeldFolder::holds_own_file(std::string_view name) const {
    auto found = info(name);
    return found && found->kind == FileKind::regular;
}

std::expected<void, Error> HeldFolder::create_exclusive(std::string_view name) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    auto made = platform::create_exclusive(entry_path(name));
    // The file system calls a name beyond its 255 units invalid (as it does one with a "?"); Wine,
    // on a Linux file system, says not found. The folder is held, so either means too long.
    if (!made && !name_fits(name) &&
        (made.error().code == ERROR_INVALID_NAME || made.error().code == ERROR_FILE_NOT_FOUND ||
         made.error().code == ERROR_PATH_NOT_FOUND))
        made.error().kind = ErrorKind::name_too_long;
    return made;
}

std::expected<void, Error> HeldFolder::remove_file(std::string_view name) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    return platform::remove_file(entry_path(name));
}

std::expected<void, Error> HeldFolder::move(std::string_view name, const HeldFolder& to, std::string_view to_name) const {
    if (bad_name(name) || bad_name(to_name)) return fail(ERROR_INVALID_NAME);
    return replace_file(entry_path(name), to.entry_path(to_name));
}

std::expected<void, Error> HeldFolder::move_new(std::string_view name, const HeldFolder& to,
                                                std::string_view to_name) const {
    if (bad_name(name) || bad_name(to_name)) return fail(ERROR_INVALID_NAME);
    const std::string target = to.entry_path(to_name);
    auto wide_from = system_path(entry_path(name));
    if (!wide_from) return std::unexpected(wide_from.error());
    auto wide_to = system_path(target);
    if (!wide_to) return std::unexpected(wide_to.error());
    DWORD code = static_cast<DWORD>(injected_fault("move_new", target));
    // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the name; it returns once
    // the move is on the disk.
    if (code == 0) code = static_cast<DWORD>(injected_fault("write_through", target));
    if (code == 0 && !::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH)) code = ::GetLastError();
    if (code == 0) return {};
    Error error = os_error(static_cast<int>(code));
    // As for create_exclusive: a name beyond the file system's units is called invalid, or not
    // found under Wine.
    if (!name_fits(to_name) &&
        (code == ERROR_INVALID_NAME || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
        error.kind = ErrorKind::name_too_long;
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) error.kind = ErrorKind::unsupported;
    return std::unexpected(std::move(error));
}

// Windows keeps no permission bits: the file has the rights of the folder it was made in.
std::expected<void, Error> HeldFolder::take_permissions(std::string_view name, const std::string& source,
                                                        Permissions) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    return copy_permissions(source, entry_path(name));
}

std::expected<void, Error> HeldFolder::flush(std::string_view name) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    auto wide = system_path(entry_path(name));
    if (!wide) return std::unexpected(wide.error());
    // FlushFileBuffers wants a handle with write access.
    win32::Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return fail_last();
    DWORD code = static_cast<DWORD>(injected_fault("flush_file", entry_path(name)));
    if (code == 0 && !::FlushFileBuffers(file.get())) code = ::GetLastError();
    if (code != 0 && !flush_unsupported(code)) return fail(code);
    return {};
}

// The move that put `name` here was made with MOVEFILE_WRITE_THROUGH: it returned once on the disk.
std::expected<void, Error> HeldFolder::flush_moved(std::string_view name) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    const DWORD code = static_cast<DWORD>(injected_fault("flush_dir", path_));
    if (code != 0 && !flush_unsupported(code)) return fail(code);
    return {};
}

bool HeldFolder::is_named(const HeldFolder& parent, std::string_view name) const {
    if (bad_name(name) || handle_ == -1) return false;
    auto wide = system_path(parent.entry_path(name));
    if (!wide) return false;
    win32::Handle named(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!named) return false;
    auto held = identity_of(handle_of(handle_));
    auto there = identity_of(named.get());
    return held && there && *held == *there;
}

std::expected<void, Error> HeldFolder::remove_from(const HeldFolder& parent, std::string_view name, Removal how) {
    auto removed = remove_entry_from(parent, name);
    if (removed) {
        ::CloseHandle(handle_of(handle_));
        handle_ = -1;
    }
    if (how == Removal::flushed) {
        const DWORD code = static_cast<DWORD>(injected_fault("flush_dir", parent.path_));
        if (removed && code != 0 && !flush_unsupported(code)) return fail(code);
    }
    return removed;
}

// The folder goes when its handle is closed.
std::expected<void, Error> HeldFolder::remove_entry_from(const HeldFolder& parent, std::string_view name) const {
    if (bad_name(name)) return fail(ERROR_INVALID_NAME);
    if (int code = injected_fault("remove_dir", parent.entry_path(name))) return fail(static_cast<DWORD>(code));
    // By the handle: nobody could have moved the folder, and nothing else can be removed.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle_of(handle_), FileDispositionInfo, &disposition, sizeof disposition))
        return fail_last();
    return {};
}

}  // namespace nimbrel::platform
