#include "platform/path.hpp"

#include "platform/text.hpp"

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

}  // namespace nimbrel::platform
