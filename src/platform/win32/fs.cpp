#include "platform/fs.hpp"

#include "platform/win32/wide.hpp"

#include <sddl.h>
#include <winioctl.h>

#include <mutex>
#include <utility>

#include "platform/fault.hpp"
#include "platform/leftovers.hpp"
#include "platform/path.hpp"
#include "platform/random.hpp"

namespace nimbrel::platform {

namespace {

using detail::injected_fault;
using win32::fail;
using win32::fail_last;
using win32::Handle;
using win32::system_path;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A reparse point whose tag is a name surrogate (symbolic link, junction) stands for another
// name; other reparse points (cloud placeholders, dedup) are the file itself.
FileKind kind_of(DWORD attributes, DWORD reparse_tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag)) return FileKind::symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
    return FileKind::regular;
}

std::expected<void, Error> write_all(HANDLE file, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr)) return fail_last();
        done += written;
    }
    return {};
}

}  // namespace

std::expected<FileInfo, Error> file_info(const std::string& path, Links links) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
    if (links == Links::no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    Handle file(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file) return fail_last();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return fail_last();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return fail_last();
    FileKind kind = links == Links::follow
                        ? kind_of(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0)
                        : kind_of(info.dwFileAttributes, tag.ReparseTag);
    std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return FileInfo{kind, kind == FileKind::directory ? 0 : size};
}

// The volume's serial number and the file's index: one file whatever name reaches it.
std::expected<FileId, Error> file_id(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    Handle file(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return fail_last();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return fail_last();
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::expected<std::vector<DirEntry>, Error> list_dir(const std::string& path) {
    auto wide = system_path(join_path(path, "*"));
    if (!wide) return std::unexpected(wide.error());
    if (int code = injected_fault("list_dir", path)) return fail(static_cast<DWORD>(code));
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> entries;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // A folder with no entry at all (a drive's root) finds nothing; that is not an error.
        if (code == ERROR_FILE_NOT_FOUND) {
            auto info = file_info(path);
            if (info && info->kind == FileKind::directory) return entries;
        }
        return fail(code);
    }
    for (;;) {
        std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") {
            // dwReserved0 holds the reparse tag when the entry is a reparse point.
            entries.push_back(DirEntry{win32::from_wide(name), kind_of(data.dwFileAttributes, data.dwReserved0)});
        }
        // A read failing part way ends the listing with the entries before it.
        if (injected_fault("read_dir_entry", path) || !::FindNextFileW(find, &data)) break;
    }
    ::FindClose(find);
    return entries;
}

std::expected<VolumeSpace, Error> free_space(const std::string& folder) {
    auto wide = system_path(folder);
    if (!wide) return std::unexpected(wide.error());
    // The call wants a folder that ends in a backslash; a share's root ("\\server\share")
    // without one is refused.
    if (wide->empty() || wide->back() != L'\\') *wide += L'\\';
    if (int code = injected_fault("free_space", folder)) return fail(static_cast<DWORD>(code));
    ULARGE_INTEGER available{}, total{};
    if (!::GetDiskFreeSpaceExW(wide->c_str(), &available, &total, nullptr)) return fail_last();
    // The volume's own flags; one that can't be asked is taken as writable.
    bool read_only = false;
    std::wstring root(MAX_PATH + 1, L'\0');
    DWORD flags = 0;
    if (::GetVolumePathNameW(wide->c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
    return VolumeSpace{.total = total.QuadPart, .available = available.QuadPart, .read_only = read_only};
}

std::expected<void, Error> create_exclusive(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (int code = injected_fault("create_exclusive", path)) return fail(static_cast<DWORD>(code));
    // Full sharing, so a tool may open and replace the placeholder while nothing holds it.
    Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail_last();
    return {};
}

std::expected<void, Error> replace_file(const std::string& from, const std::string& to) {
    auto wide_from = system_path(from);
    if (!wide_from) return std::unexpected(wide_from.error());
    auto wide_to = system_path(to);
    if (!wide_to) return std::unexpected(wide_to.error());
    if (int code = injected_fault("replace_file", to)) return fail(static_cast<DWORD>(code));
    // Returns once the move is on the disk, as a flush of the folder does on POSIX.
    if (int code = injected_fault("write_through", to)) return fail(static_cast<DWORD>(code));
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail_last();
    return {};
}

std::expected<void, Error> remove_file(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (int code = injected_fault("remove_file", path)) return fail(static_cast<DWORD>(code));
    if (!::DeleteFileW(wide->c_str())) return fail_last();
    return {};
}

std::expected<void, Error> create_private_dir(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (int code = injected_fault("create_private_dir", path)) return fail(static_cast<DWORD>(code));
    // Fails on anything at the name, a reparse point included. The folder takes the rights its
    // parent hands down: a result moved out of it keeps the rights it was made with, and must
    // get what any file made in the source's folder gets.
    if (!::CreateDirectoryW(wide->c_str(), nullptr)) return fail_last();
    return {};
}

std::expected<void, Error> remove_dir(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (int code = injected_fault("remove_dir", path)) return fail(static_cast<DWORD>(code));
    if (!::RemoveDirectoryW(wide->c_str())) return fail_last();
    return {};
}

// Windows keeps no permission bits: a file moved into place takes its folder's inherited rights.
std::expected<void, Error> copy_permissions(const std::string& source, const std::string& target) {
    auto wide_source = system_path(source);
    if (!wide_source) return std::unexpected(wide_source.error());
    auto wide_target = system_path(target);
    if (!wide_target) return std::unexpected(wide_target.error());
    if (int code = injected_fault("copy_permissions", target)) return fail(static_cast<DWORD>(code));
    return {};
}

namespace {

std::mutex temp_dir_mutex;
std::optional<std::string> temp_dir;
std::vector<std::string> made_temp_dirs;  // every folder made, for the end of the process

std::wstring without_trailing_separator(std::wstring folder) {
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

// Where the private folder may go, best first: the user's temporary folder, its short (8.3)
// form when the long one holds characters of another script, and the machine's shared data
// folder, whose path is plain.
std::vector<std::wstring> temp_bases() {
    std::vector<std::wstring> bases;
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n > 0 && n <= MAX_PATH + 1) {
        std::wstring temp(buffer, n);
        bases.push_back(without_trailing_separator(temp));
        if (auto short_form = win32::short_path(temp)) bases.push_back(without_trailing_separator(*short_form));
    }
    n = ::GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH + 2);
    if (n > 0 && n <= MAX_PATH + 1) bases.push_back(without_trailing_separator(std::wstring(buffer, n)));
    return bases;
}

}  // namespace


std::expected<std::wstring, Error> win32::current_user_sid() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return fail_last();
    Handle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return fail_last();
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return fail_last();
    std::wstring text(sid);
    ::LocalFree(sid);
    return text;
}

std::expected<win32::SecurityDescriptor, Error> win32::private_descriptor(PrivateTo what) {
    auto sid = current_user_sid();
    if (!sid) return std::unexpected(sid.error());
    // "P": protected, nothing inherited; "OICI": inherited by the files and folders inside.
    std::wstring sddl = what == PrivateTo::user_folder ? L"D:P(A;OICI;FA;;;" + *sid + L")"
                                                       : L"D:P(A;;FA;;;" + *sid + L")(A;;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail_last();
    return SecurityDescriptor(descriptor);
}

namespace {

// A folder, not a link to one elsewhere.
bool still_there(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return false;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes a new folder under `base` with a random name nobody could have planted; CreateDirectory
// fails on any name that exists.
std::expected<std::string, Error> make_private_dir(const std::wstring& base, SECURITY_ATTRIBUTES& attributes) {
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto tail = random_hex(8);
        if (!tail) return std::unexpected(tail.error());
        // The process id tells a later process whose folder it is.
        const std::string name = leftover_name(private_dir_leftovers, process_id(), *tail);
        std::string folder = join_path(win32::from_wide(base), name);
        auto wide = system_path(folder);
        if (!wide) return std::unexpected(wide.error());
        if (::CreateDirectoryW(wide->c_str(), &attributes)) return folder;
        code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) break;
    }
    return fail(code);
}

}  // namespace

// A new folder of our own, made again whenever it has gone missing. Its path is the one tools
// are given, so it holds only characters of the ANSI code page.
std::expected<std::string, Error> private_temp_dir() {
    std::lock_guard lock(temp_dir_mutex);
    if (temp_dir && still_there(*temp_dir)) return *temp_dir;
    auto descriptor = win32::private_descriptor(win32::PrivateTo::user_folder);
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    std::optional<Error> failure;
    std::wstring first;
    const auto bases = temp_bases();
    // Once a process: the folders of killed processes go first.
    static bool swept = false;
    if (!std::exchange(swept, true))
        for (const auto& base : bases) remove_leftovers(win32::from_wide(base), private_dir_leftovers);
    for (const auto& base : bases) {
        if (first.empty()) first = base;
        // ExifTool reads its command line, the argument file's path included, in the ANSI code page.
        if (!win32::ansi_holds(base)) continue;
        auto made = make_private_dir(base, attributes);
        if (made) {
            made_temp_dirs.push_back(*made);
            temp_dir = *made;
            return *made;
        }
        if (!failure) failure = made.error();
    }
    if (failure) return std::unexpected(*failure);
    Error error = os_error(ERROR_NO_UNICODE_TRANSLATION);
    error.message = "临时文件夹的路径含有系统代码页之外的字符，也没有可用的短名称 (" + win32::from_wide(first) +
                    "): " + error.message;
    return std::unexpected(error);
}

// Only empty folders go, so a run still writing its argument file keeps its own.
void remove_private_temp_dir() {
    std::lock_guard lock(temp_dir_mutex);
    for (const auto& folder : made_temp_dirs)
        if (auto wide = system_path(folder)) ::RemoveDirectoryW(wide->c_str());
}

std::expected<void, Error> write_new_private_file(const std::string& path, std::string_view content) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (int code = injected_fault("write_new_private_file", path)) return fail(static_cast<DWORD>(code));
    // CREATE_NEW never opens what is there, a planted link included.
    Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return fail_last();
    auto written = write_all(file.get(), content);
    file.reset();
    if (!written) {
        ::DeleteFileW(wide->c_str());
        return written;
    }
    return {};
}

std::expected<std::string, Error> read_file(const std::string& path) {
    auto wide = system_path(path);
    if (!wide) return std::unexpected(wide.error());
    Handle file(::CreateFileW(wide->c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail_last();
    std::string data;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail_last();
        if (got == 0) break;
        data.append(buffer, got);
    }
    return data;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace nimbrel::platform
