#include "pipeline/names.hpp"

#include <cstdio>
#include <vector>

#include "paths.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

// Candidates beyond the first carry " (2)" ... " (100)"; 1 is never used.
constexpr int last_candidate = 100;

char step_letter(WorkStep step) {
    switch (step) {
        case WorkStep::remux: return 'r';
        case WorkStep::mark: return 'm';
        case WorkStep::unmark: return 'u';
        case WorkStep::transcode: return 't';
    }
    return 'x';
}

struct Components {
    bool rooted = false;
    std::vector<std::string_view> parts;
    bool operator==(const Components&) const = default;
};

// Split at separators with empty components dropped, so "a//b" and "a/b/" name the same entry.
Components components_of(std::string_view path) {
    Components out{.rooted = platform::is_absolute(path)};
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = begin;
        while (end < path.size() && !platform::is_separator(path[end])) ++end;
        if (end > begin) out.parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

}  // namespace

std::string working_tag(std::uint64_t index) {
    return std::to_string(platform::process_id()) + "-" + std::to_string(index);
}

std::string source_stem(std::string_view path) { return file_stem(path).value_or("video"); }

std::string working_file_name(std::string_view stem, WorkStep step, std::string_view tag,
                              std::string_view extension) {
    std::string name;
    name.reserve(stem.size() + tag.size() + extension.size() + 9);
    name += stem;
    name += ".nbtmp-";
    name += step_letter(step);
    name += tag;
    name += '.';
    name += extension;
    return name;
}

std::expected<void, platform::Error> claim_new_file(const std::string& path) {
    return platform::create_exclusive(path);
}

std::expected<std::string, std::string> reserve_output_name(const std::string& written,
                                                            std::string_view folder,
                                                            std::string_view stem,
                                                            std::string_view suffix,
                                                            std::string_view extension) {
    for (int n = 1; n <= last_candidate; ++n) {
        std::string name(stem);
        name += suffix;
        if (n > 1) name += " (" + std::to_string(n) + ")";
        name += '.';
        name += extension;
        std::string claimed = platform::join_path(folder, name);

        auto claim = claim_new_file(claimed);
        if (!claim) {
            if (claim.error().kind == platform::ErrorKind::already_exists) continue;
            return std::unexpected("预占输出文件名失败: " + claim.error().message);
        }
        // The rename replaces only the placeholder this call has just created.
        auto moved = platform::replace_file(written, claimed);
        if (!moved) {
            remove_temp_file(claimed);
            return std::unexpected("重命名输出文件失败: " + moved.error().message);
        }
        return claimed;
    }
    return std::unexpected(std::string("输出目录中同名文件过多，请清理后重试"));
}

std::string claim_error_text(std::string_view path, const platform::Error& error) {
    if (error.kind == platform::ErrorKind::already_exists) {
        auto name = file_name(path);
        return "覆盖失败：目录中已存在 " + (name ? platform::lossy_utf8(*name) : std::string()) +
               "，请先移走该文件或取消「覆盖源文件」";
    }
    return "预占输出文件名失败: " + error.message;
}

bool is_leftover_temp(std::string_view final_path, std::string_view working) {
    if (components_of(final_path) == components_of(working)) return false;
    return platform::file_info(std::string(working), platform::Links::follow).has_value();
}

void remove_temp_file(const std::string& path) {
    auto removed = platform::remove_file(path);
    if (removed || removed.error().kind == platform::ErrorKind::not_found) return;
    std::string line =
        "[nimbrel] 清理临时文件失败 " + platform::lossy_utf8(path) + ": " + removed.error().message + "\n";
    std::fputs(line.c_str(), stderr);
}

std::expected<void, platform::Error> put_in_place(const std::string& working, const std::string& target,
                                                  const std::string& mode_source) {
    if (auto copied = platform::copy_permissions(mode_source, working); !copied) return copied;
    return platform::replace_file(working, target);
}

}  // namespace nimbrel
