#include "platform/leftovers.hpp"

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/win32/wide.hpp"

#include <aclapi.h>

#include <vector>

namespace nimbrel::platform {

namespace {

using win32::Handle;

// One of the token's SIDs (TokenUser or TokenOwner), as the bytes the token holds.
std::vector<char> token_part(HANDLE token, TOKEN_INFORMATION_CLASS part) {
    DWORD size = 0;
    ::GetTokenInformation(token, part, nullptr, 0, &size);
    std::vector<char> bytes(size);
    if (size == 0 || !::GetTokenInformation(token, part, bytes.data(), size, &size)) bytes.clear();
    return bytes;
}

// The owner is this user, or the owner this user's new files get (an elevated administrator's
// files belong to the Administrators group).
bool owned_by_this_user(PSID owner) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    auto user = token_part(token.get(), TokenUser);
    auto default_owner = token_part(token.get(), TokenOwner);
    if (!user.empty() && ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) return true;
    return !default_owner.empty() && ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(default_owner.data())->Owner);
}

// Whether the entry open at `entry` belongs to this user.
bool owned_entry(HANDLE entry) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    const bool ours = owner && owned_by_this_user(owner);
    ::LocalFree(descriptor);
    return ours;
}

// The entry at `path` itself, a reparse point (link, junction) included, never what it leads to.
Handle open_entry(const std::string& path, DWORD access, DWORD sharing) {
    auto wide = win32::system_path(path);
    if (!wide) return Handle();
    return Handle(::CreateFileW(wide->c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Deleted when its last handle closes.
bool delete_on_close(HANDLE entry) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

bool process_running(std::uint32_t pid) {
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    // No such id is an invalid parameter; any other refusal (access denied) means it runs.
    if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    // A process that has ended but whose handle someone keeps open is gone all the same.
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool remove_own_entry(const std::string& folder, std::string_view name, LeftoverKind kind) {
    // What is checked is what is removed, through the one handle.
    Handle entry = open_entry(join_path(folder, name), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!entry || !::GetFileInformationByHandle(entry.get(), &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    const bool folder_entry = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder_entry != (kind == LeftoverKind::folder) || !owned_entry(entry.get())) return false;
    // A folder with anything in it is refused (ERROR_DIR_NOT_EMPTY).
    return delete_on_close(entry.get());
}

void remove_own_contents(const std::string& folder, std::string_view name, const LeftoverPattern& contents,
                         std::uint32_t pid) {
    const std::string path = join_path(folder, name);
    // Held without delete sharing while it is emptied: nobody can move it away, nor put a link at
    // its name, meanwhile.
    Handle held = open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!held || !::GetFileInformationByHandle(held.get(), &info)) return;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !owned_entry(held.get()))
        return;
    auto entries = list_dir(path);
    if (!entries) return;
    for (const DirEntry& inside : *entries) {
        if (leftover_pid(inside.name, contents) != pid) continue;
        Handle file = open_entry(join_path(path, inside.name), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        BY_HANDLE_FILE_INFORMATION file_info{};
        if (!file || !::GetFileInformationByHandle(file.get(), &file_info)) continue;
        // A plain file, or a link of either kind (removed itself, never what it leads to).
        const bool link = (file_info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!link && (file_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (owned_entry(file.get())) delete_on_close(file.get());
    }
}

}  // namespace nimbrel::platform
