#include "platform/path.hpp"

#include <climits>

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

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace nimbrel::platform
