#include "platform/path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <vector>

namespace nimbrel::platform {

bool is_separator(char c) { return c == '/'; }

std::size_t root_length(std::string_view path) { return path.starts_with('/') ? 1 : 0; }

// The file system is case-sensitive and "\" is an ordinary name character: the lexical form is
// the key ("//" and "/./" are "/", as the kernel reads them).
std::string path_key(std::string_view path) { return collapse_path(path, 0); }

// Names reach the tools as they are: the kernel reads every byte but "/" and NUL as written.
std::expected<std::string, Error> tool_path(std::string_view path) { return std::string(path); }

std::expected<std::string, Error> program_path(std::string_view program) { return std::string(program); }

std::string executable_name(std::string_view stem) { return std::string(stem); }

bool name_fits(std::string_view name) { return name.size() <= NAME_MAX; }

namespace {

constexpr std::array<std::string_view, 6> PROCESS_NAMES = {"/proc/self",  "/proc/thread-self", "/dev/fd",
                                                           "/dev/stdin", "/dev/stdout",      "/dev/stderr"};

bool is_process_name(std::string_view resolved) {
    for (std::string_view name : PROCESS_NAMES)
        if (resolved.starts_with(name) && (resolved.size() == name.size() || resolved[name.size()] == '/'))
            return true;
    return false;
}

// Pushes the components of `path` onto `todo`, the first one last (it is taken first).
void push_components(std::vector<std::string>& todo, std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < path.size();) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) parts.emplace_back(path.substr(i, end - i));
        i = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

}  // namespace

bool names_own_process(std::string_view path) {
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
    // Walked as the kernel walks it: `done` holds no link (so ".." is its parent), and a link's
    // target takes its place. Every name on the way is looked at before it is followed, since
    // "/proc/self" and "/dev/stdout" are links themselves.
    std::string done;
    std::vector<std::string> todo;
    push_components(todo, path);
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            done.resize(done.empty() ? 0 : done.rfind('/'));
            continue;
        }
        const std::string next = done + "/" + part;
        if (is_process_name(next)) return true;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (++links > 40) return false;  // the kernel's own limit is lower
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) done.clear();
        push_components(todo, target);
    }
    return false;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace nimbrel::platform
