/*
 * Copies one regular file from one held folder into a new entry of another, and gives the
 * temporary base folder that spooling uses. Names are checked before any path is built. The copy
 * opens the source entry without following links, refuses folders and reparse points, and creates
 * the target only if it is new. A failed read or write deletes the partial target.
 */
#include "platform/spool.hpp"

#include "platform/held_folder.hpp"
#include "platform/win32/wide.hpp"

#include <algorithm>
#include <vector>

#include "platform/fault.hpp"

namespace nimbrel::platform {

namespace {

using win32::fail;
using win32::fail_last;
using win32::Handle;
using win32::system_path;

// An empty name, or one holding a backslash, slash or NUL, could name the folder itself or step
// outside it.
bool bad_name(std::string_view name) {
    return name.empty() || name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos;
}

}  // namespace

// No Windows file system is known to refuse FFmpeg's faststart pass.
bool refuses_rewrite_after_reopen(const HeldFolder&, std::string_view) { return false; }

std::string spool_base() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    // GetTempPathW returns the length without its NUL, or the size it needs when the buffer is too
    // small, so zero or a size past the buffer falls back to the fixed folder.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    std::wstring temp(buffer, n);
    while (temp.size() > 3 && (temp.back() == L'\\' || temp.back() == L'/')) temp.pop_back();
    return win32::from_wide(temp);
}

std::expected<void, Error> copy_file(const HeldFolder& from, std::string_view name, const HeldFolder& to,
                                     std::string_view to_name) {
    if (!from || !to || bad_name(name) || bad_name(to_name)) return fail(ERROR_INVALID_NAME);
    const std::string target_path = to.entry_path(to_name);
    if (int code = detail::injected_fault("copy_file", target_path)) return fail(static_cast<DWORD>(code));
    auto source_wide = system_path(from.entry_path(name));
    if (!source_wide) return std::unexpected(source_wide.error());
    auto target_wide = system_path(target_path);
    if (!target_wide) return std::unexpected(target_wide.error());
    // The entry itself, a link or junction included, never what it leads to.
    Handle source(::CreateFileW(source_wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) return fail_last();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(source.get(), &info)) return fail_last();
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(ERROR_INVALID_PARAMETER);
    // CREATE_NEW never opens what is there; the folder's rights, as any new file there.
    Handle copy(::CreateFileW(target_wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!copy) return fail_last();
    DWORD code = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            code = ::GetLastError();
            break;
        }
        if (got == 0) break;
        // A short write loops on the rest: 1 MiB read with 600 KiB written writes the remaining
        // 424 KiB next.
        DWORD done = 0;
        while (done < got && code == 0) {
            DWORD written = 0;
            if (!::WriteFile(copy.get(), buffer.data() + done, got - done, &written, nullptr)) code = ::GetLastError();
            done += written;
        }
        if (code != 0) break;
    }
    // Closed first because the target was opened without sharing, and deleting it needs it closed.
    copy.reset();
    if (code == 0) return {};
    ::DeleteFileW(target_wide->c_str());
    return fail(code);
}

}  // namespace nimbrel::platform
