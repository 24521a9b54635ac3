/*
 * Splits path text into file name, extension and stem using the platform's separator and root
 * rules, shows bytes as text lossily, and maps names that aren't UTF-8 back from their lossy text.
 * file_name is the base: display_name, file_extension, file_stem and name_encoding_error all start
 * from its result. Views it returns point into the caller's text, which must outlive them.
 */
#include "core/paths.hpp"

#include <algorithm>

#include "platform/fs.hpp"

#include "platform/path.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

std::size_t last_separator(std::string_view path) {
    for (std::size_t i = path.size(); i-- > 0;)
        if (platform::is_separator(path[i])) return i;
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path) {
    // A root ("/", "C:\") names no file; trailing separators and "." components name the folder
    // before them.
    const std::size_t root = platform::root_length(path);
    // Strips trailing separators (never into the root), then any trailing "/." pair, and repeats
    // until neither is left. For example, "a/b/./" becomes "a/b/." and then "a/b", so the name is
    // "b".
    for (;;) {
        while (path.size() > root && platform::is_separator(path.back())) path.remove_suffix(1);
        if (path == ".") return std::nullopt;
        if (path.size() >= 2 && path.ends_with('.') && platform::is_separator(path[path.size() - 2])) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    if (path.size() <= root) return std::nullopt;
    std::size_t slash = last_separator(path);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    return name;
}

std::string display_name(std::string_view path) {
    if (auto name = file_name(path)) return platform::lossy_utf8(*name);
    return platform::lossy_utf8(path);
}

std::optional<std::string_view> name_extension(std::string_view name) {
    // Without this check, rfind would find the dot at index 1 of ".." and give "" as an extension.
    if (name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string_view> file_extension(std::string_view path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    return name_extension(*name);
}

std::string lowercase_extension(std::string_view extension) {
    // ASCII by hand (nearly every name), anything else through the full mapping.
    if (std::ranges::any_of(extension, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return platform::to_lower(platform::lossy_utf8(extension));
    std::string out(extension);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> file_stem(std::string_view path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    auto extension = name_extension(*name);
    if (!extension) return platform::lossy_utf8(*name);
    // Cuts the extension and its dot. "clip.mp4" is 8 bytes, and 8 - 3 - 1 = 4 keeps "clip".
    // "name." has extension "", so 5 - 0 - 1 = 4 keeps "name".
    return platform::lossy_utf8(name->substr(0, name->size() - extension->size() - 1));
}

std::optional<Error> name_encoding_error(std::string_view path) {
    // Checking the whole path first ends the common valid case early. A path with no file name is
    // reported with the file-name text, not the folder text.
    if (platform::is_valid_utf8(path)) return std::nullopt;
    auto name = file_name(path);
    if (!name || !platform::is_valid_utf8(*name)) return Error::refused(std::string(NAME_NOT_UTF8_TEXT));
    return Error::refused(std::string(FOLDER_NOT_UTF8_TEXT));
}

std::optional<std::string> name_behind_lossy_text(const std::string& path) {
    constexpr std::string_view replacement = "\uFFFD";
    if (path.find(replacement) == std::string::npos || !platform::is_absolute(path)) return std::nullopt;
    if (platform::file_info(path, platform::Links::no_follow)) return std::nullopt;
    const std::size_t root = platform::root_length(path);
    std::string found = path.substr(0, root);
    bool changed = false;
    std::size_t start = root;
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !platform::is_separator(path[end])) ++end;
        const std::string_view part = std::string_view(path).substr(start, end - start);
        start = end + 1;
        // Doubled separators, or one right after the root, give empty parts, which are skipped.
        if (part.empty()) continue;
        std::string next = platform::join_path(found, part);
        // Only a part that holds U+FFFD and doesn't exist as written is looked up. The folder's
        // entries are searched for a name that isn't UTF-8 but reads as this part, and the first
        // such entry in listing order is taken.
        if (part.find(replacement) != std::string_view::npos && !platform::file_info(next, platform::Links::no_follow)) {
            auto entries = platform::list_dir(found);
            if (!entries) return std::nullopt;
            auto match = std::ranges::find_if(*entries, [&](const platform::DirEntry& entry) {
                return !platform::is_valid_utf8(entry.name) && platform::lossy_utf8(entry.name) == part;
            });
            if (match == entries->end()) return std::nullopt;
            next = platform::join_path(found, match->name);
            changed = true;
        }
        found = std::move(next);
    }
    // The rebuilt path must differ from the text and must exist; otherwise there is no answer.
    if (!changed || !platform::file_info(found, platform::Links::no_follow)) return std::nullopt;
    return found;
}

}  // namespace nimbrel
