#include "platform/path.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace nimbrel::platform {

std::string collapse_path(std::string_view path, std::size_t keep) {
    keep = std::min(keep, path.size());
    std::string out(path.substr(0, keep));
    std::size_t i = keep;
    // A separator right after the root, or at the start of a path without one, roots the path.
    if (i < path.size() && is_separator(path[i]) && (out.empty() || !is_separator(out.back()))) out += path[i++];
    // Each kept component with the first separator written after it.
    std::vector<std::pair<std::string_view, char>> parts;
    bool trailing = false;
    while (i < path.size()) {
        if (is_separator(path[i])) {
            if (!parts.empty() && parts.back().second == 0) parts.back().second = path[i];
            trailing = true;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end])) ++end;
        std::string_view part = path.substr(i, end - i);
        trailing = part == ".";
        if (!trailing) parts.emplace_back(part, '\0');
        i = end;
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        out += parts[k].first;
        if (k + 1 < parts.size() || trailing) out += parts[k].second;
    }
    if (out.empty() && !path.empty()) out = ".";
    return out;
}

std::string parent_folder(std::string_view path) {
    const std::size_t root = root_length(path);
    while (path.size() > std::max<std::size_t>(root, 1) && is_separator(path.back())) path.remove_suffix(1);
    std::size_t name = path.size();  // where the last component starts
    while (name > 0 && !is_separator(path[name - 1])) --name;
    if (name == 0) return {};
    // An entry of a root keeps the root whole: "/" or "C:\".
    if (name <= root) return std::string(path.substr(0, root));
    return std::string(path.substr(0, name - 1));
}

}  // namespace nimbrel::platform
