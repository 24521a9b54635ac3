#include "platform/path.hpp"

#include "platform/text.hpp"
#include "platform/win32/wide.hpp"

#include <algorithm>
#include <vector>

namespace nimbrel::platform {

bool is_separator(char c) { return c == '\\' || c == '/'; }

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// End of the component that starts at `from`: the next separator or the end of the text.
std::size_t component_end(std::string_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
}

// The component at `from` and the separator after it, when there is one.
std::size_t through_separator(std::string_view path, std::size_t end) { return end < path.size() ? end + 1 : end; }

}  // namespace

// Absolute: "C:\", or a prefix that carries its own root: "\\server\share", "\\?\", "\\.\".
std::size_t root_length(std::string_view path) {
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return 3;
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
        // Verbatim and device paths: the first component after the prefix ("C:", "UNC", "pipe")
        // belongs to the root.
        return through_separator(path, component_end(path, 4));
    }
    std::size_t server_end = component_end(path, 2);
    if (server_end == 2 || server_end >= path.size()) return 0;
    std::size_t share_end = component_end(path, server_end + 1);
    if (share_end == server_end + 1) return 0;
    return through_separator(path, share_end);
}

std::string path_key(std::string_view path) {
    // A verbatim path ("\\?\") reaches the file system as written; any other is read by the
    // system's own rules, which collapse separators and "." components after the root.
    bool verbatim = path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?' &&
                    is_separator(path[3]);
    std::string slashed = verbatim ? std::string(path) : collapse_path(path, root_length(path));
    for (char& c : slashed)
        if (c == '\\') c = '/';
    return to_lower(slashed);
}

std::string executable_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::expected<std::wstring, Error> win32::system_path(std::string_view utf8) {
    std::size_t root = root_length(utf8);
    // "\\?\" is verbatim already; "\\.\" (and "//?/") name devices, read by the system's rules.
    bool prefixed = root > 3 && is_separator(utf8[0]) && (utf8[2] == '?' || utf8[2] == '.') && is_separator(utf8[3]);
    if (root == 0 || prefixed) return to_wide(utf8);

    std::string out;
    if (is_separator(utf8[0])) {
        out = "\\\\?\\UNC\\";  // "\\server\share\" → "\\?\UNC\server\share\"
        std::string_view share = utf8.substr(2, root - 2);
        for (char c : share) out += is_separator(c) ? '\\' : c;
        if (out.back() != '\\') out += '\\';
    } else {
        out = "\\\\?\\";
        out += utf8.substr(0, 2);
        out += '\\';
    }
    const std::size_t root_end = out.size();
    std::vector<std::size_t> ends;  // where each kept component starts, to undo it for ".."
    std::size_t at = root;
    while (at < utf8.size()) {
        std::size_t end = component_end(utf8, at);
        std::string_view part = utf8.substr(at, end - at);
        at = through_separator(utf8, end);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!ends.empty()) {
                out.resize(ends.back());
                ends.pop_back();
            }
            continue;
        }
        ends.push_back(out.size());
        if (out.size() > root_end) out += '\\';
        out += part;
    }
    return to_wide(out);
}

bool win32::ansi_holds(std::wstring_view path) {
    if (path.empty() || ::GetACP() == CP_UTF8) return true;
    BOOL lost = FALSE;
    int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                  nullptr, &lost);
    return n > 0 && !lost;
}

std::expected<std::wstring, Error> win32::short_path(const std::wstring& path) {
    DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return fail_last();
    std::wstring out(n, L'\0');
    n = ::GetShortPathNameW(path.c_str(), out.data(), n);
    if (n == 0) return fail_last();
    if (n >= out.size()) return fail(ERROR_INSUFFICIENT_BUFFER);  // renamed meanwhile
    out.resize(n);
    return out;
}

std::expected<std::string, Error> tool_path(std::string_view path) {
    auto wide = win32::system_path(path);
    if (!wide) return std::unexpected(wide.error());
    return win32::from_wide(*wide);
}

std::expected<std::string, Error> program_path(std::string_view program) {
    auto wide = win32::to_wide(program);
    if (!wide) return std::unexpected(wide.error());
    if (win32::ansi_holds(*wide)) return std::string(program);
    auto short_form = win32::short_path(*wide);
    if (short_form && win32::ansi_holds(*short_form)) return win32::from_wide(*short_form);
    Error error = short_form ? os_error(ERROR_NO_UNICODE_TRANSLATION) : short_form.error();
    std::string_view folder = program.substr(0, std::min(program.find_last_of("\\/"), program.size()));
    error.message = "工具所在文件夹的路径含有系统代码页之外的字符，也没有可用的短名称 (" + std::string(folder) +
                    "): " + error.message;
    return std::unexpected(error);
}

// A name may hold 255 UTF-16 units; the whole path, in its verbatim form, has no limit of its own.
// Windows names mean the same file in every process.
bool names_own_process(std::string_view) { return false; }

bool name_fits(std::string_view name) {
    auto wide = win32::to_wide(name);
    return wide && wide->size() <= 255;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && !is_separator(out.back())) out += '\\';
    out += name;
    return out;
}

}  // namespace nimbrel::platform
