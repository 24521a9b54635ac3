#include "commands/collect.hpp"

#include <unordered_set>

#include "core/paths.hpp"
#include "pipeline/names.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

bool is_listed(std::string_view extension, ExtensionLists extensions) {
    for (auto list : extensions) {
        for (std::string_view entry : list) {
            if (entry == extension) return true;
        }
    }
    return false;
}

// Working state of one collection call.
struct Collection {
    std::vector<std::string> paths;
    std::unordered_set<std::string> keys;
};

// The one key rule by which two spellings name one file, for the walk and a given list alike.
bool first_of_its_key(const std::string& path, std::unordered_set<std::string>& keys) {
    return keys.insert(platform::path_key(path)).second;
}

Result<void> push_unique_path(std::string path, Collection& out, std::size_t limit) {
    const bool fresh = first_of_its_key(path, out.keys);
    if (!fresh) return {};
    if (out.paths.size() >= limit) {
        return refusal(over_limit_text(limit));
    }
    out.paths.push_back(std::move(path));
    return {};
}

Result<void> walk_media_dir(const std::string& folder, std::size_t depth,
                            Collection& out, std::size_t limit,
                            ExtensionLists extensions) {
    if (depth > MAX_WALK_DEPTH) return {};
    auto entries = platform::list_dir(folder);
    if (!entries) {
        return refusal("读取目录失败 " + platform::lossy_utf8(folder) + ": " + entries.error().message);
    }
    for (const platform::DirEntry& entry : *entries) {
        switch (entry.kind) {
            case platform::FileKind::directory: {
                // A job's working folder holds no media of the user's but half-written copies,
                // and another user's can't be listed: passed by, readable or not.
                if (is_working_folder_name(entry.name)) break;
                auto walked = walk_media_dir(platform::join_path(folder, entry.name), depth + 1, out, limit, extensions);
                if (!walked) return walked;
                break;
            }
            case platform::FileKind::regular: {
                auto extension = name_extension(entry.name);
                if (!extension || !is_listed(lowercase_extension(*extension), extensions)) break;
                // As it is: a name that isn't UTF-8 reaches the probe, which says so.
                auto pushed = push_unique_path(platform::join_path(folder, entry.name), out, limit);
                if (!pushed) return pushed;
                break;
            }
            // Links are neither followed nor collected; FIFOs, sockets and devices are no media.
            case platform::FileKind::symlink:
            case platform::FileKind::other: break;
        }
    }
    return {};
}

}  // namespace

std::string over_limit_text(std::size_t limit) {
    return "单次最多处理 " + std::to_string(limit) + " 个文件，请分批";
}

std::string over_transcode_limit_text(std::size_t limit) {
    return "单次最多转码 " + std::to_string(limit) + " 个文件，请分批";
}

Result<std::vector<std::string>> collect_input_paths(
    std::span<const std::string> inputs, std::size_t limit, ExtensionLists extensions) {
    Collection out;
    for (const std::string& given : inputs) {
        // A dropped or picked name that isn't UTF-8 comes as its lossy text: the file it stands
        // for is collected, so that its record says what is wrong with its name.
        const auto behind = name_behind_lossy_text(given);
        const std::string& input = behind ? *behind : given;
        auto info = platform::file_info(input, platform::Links::follow);
        if (!info) continue;  // missing or unreadable: skipped without a word
        if (info->kind == platform::FileKind::directory) {
            if (auto walked = walk_media_dir(input, 0, out, limit, extensions); !walked) {
                return std::unexpected(std::move(walked.error()));
            }
        } else if (info->kind == platform::FileKind::regular) {
            // Named directly: kept whatever its extension.
            if (auto pushed = push_unique_path(input, out, limit); !pushed) {
                return std::unexpected(std::move(pushed.error()));
            }
        }
    }
    return std::move(out.paths);
}

std::vector<std::string> unique_paths(std::vector<std::string> paths) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    kept.reserve(paths.size());
    for (auto& path : paths)
        if (first_of_its_key(path, seen)) kept.push_back(std::move(path));
    return kept;
}

}  // namespace nimbrel
