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

// ExifTool writes a file in place through FILE + this suffix, next to it.
constexpr std::string_view EXIFTOOL_TEMP_SUFFIX = "_exiftool_tmp";

// Eight hex digits of the 64-bit FNV-1a hash of `text`.
std::string short_digest(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>(hash ^ (hash >> 32)));
    return out;
}

// `text` without its last UTF-8 character (continuation bytes go with their lead byte).
std::string_view drop_last_character(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    return text.substr(0, end > 0 ? end - 1 : 0);
}

}  // namespace

std::string working_tag(std::uint64_t index) {
    return std::to_string(platform::process_id()) + "-" + std::to_string(index);
}

std::string source_stem(std::string_view path) { return file_stem(path).value_or("video"); }

std::string working_file_name(std::string_view stem, WorkStep step, std::string_view tag,
                              std::string_view extension) {
    std::string rest = ".nbtmp-";
    rest += step_letter(step);
    rest += tag;
    rest += '.';
    rest += extension;
    auto fits = [&](std::string_view head) {
        return platform::name_fits(std::string(head) + rest + std::string(EXIFTOOL_TEMP_SUFFIX));
    };
    if (fits(stem)) return std::string(stem) + rest;

    const std::string digest = "~" + short_digest(stem);
    std::string_view cut = stem;
    while (!cut.empty() && !fits(std::string(cut) + digest)) cut = drop_last_character(cut);
    return std::string(cut) + digest + rest;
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
        if (!platform::name_fits(name)) return std::unexpected(std::string(NAME_TOO_LONG_TEXT));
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

std::expected<WorkingFile, std::string> WorkingFile::claim(std::string path) {
    auto claimed = claim_new_file(path);
    if (claimed) return WorkingFile(std::move(path));
    if (claimed.error().kind == platform::ErrorKind::already_exists) {
        auto name = file_name(path);
        return std::unexpected("临时文件名已被占用: " + (name ? platform::lossy_utf8(*name) : std::string()) +
                               "，请移走该文件后重试");
    }
    return std::unexpected("创建临时文件失败: " + claimed.error().message);
}

WorkingFile& WorkingFile::operator=(WorkingFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void WorkingFile::discard() {
    if (path_.empty()) return;
    remove_temp_file(path_);
    remove_temp_file(path_ + std::string(EXIFTOOL_TEMP_SUFFIX));
    path_.clear();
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
