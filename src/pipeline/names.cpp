#include "pipeline/names.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_set>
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

// The part of a working name after the stem fits the file system with room for ExifTool's own
// "_exiftool_tmp" beside it; when the whole would not, the stem is cut at a character and "~"
// and a digest of the whole stem keep it apart from other long stems.
std::string fitted_name(std::string_view stem, const std::string& rest) {
    auto fits = [&](std::string_view head) {
        return platform::name_fits(std::string(head) + rest + std::string(EXIFTOOL_TEMP_SUFFIX));
    };
    if (fits(stem)) return std::string(stem) + rest;

    const std::string digest = "~" + short_digest(stem);
    std::string_view cut = stem;
    while (!cut.empty() && !fits(std::string(cut) + digest)) cut = drop_last_character(cut);
    return std::string(cut) + digest + rest;
}

std::string working_infix(WorkStep step, std::string_view tag) {
    std::string infix = ".nbtmp-";
    infix += step_letter(step);
    infix += tag;
    return infix;
}

std::mutex lease_mutex;
std::condition_variable lease_released;
std::unordered_set<std::string> leased_names;

std::string folder_key(std::string_view folder) {
    // A folder that can't be looked up fails its job at the first step anyway.
    auto id = platform::file_id(std::string(folder));
    if (!id) return "path:" + std::string(folder);
    return "id:" + std::to_string(id->volume) + ":" + std::to_string(id->index);
}

std::string occupied_text(std::string_view path) {
    auto name = file_name(path);
    return "临时文件名已被占用: " + (name ? platform::lossy_utf8(*name) : std::string()) + "，请移走该文件后重试";
}

}  // namespace

std::string working_tag(std::uint64_t index) {
    return std::to_string(platform::process_id()) + "-" + std::to_string(index);
}

std::string source_stem(std::string_view path) { return file_stem(path).value_or("video"); }

std::string working_file_name(std::string_view stem, WorkStep step, std::string_view tag,
                              std::string_view extension) {
    return fitted_name(stem, working_infix(step, tag) + "." + std::string(extension));
}

std::string working_folder_name(std::string_view stem, WorkStep step, std::string_view tag) {
    return fitted_name(stem, working_infix(step, tag));
}

WorkingNameLease::WorkingNameLease(std::string_view folder, std::string_view stem, std::string_view tag)
    : key_(folder_key(folder) + '\n' + std::string(stem) + '\n' + std::string(tag)) {
    std::unique_lock lock(lease_mutex);
    lease_released.wait(lock, [&] { return !leased_names.contains(key_); });
    leased_names.insert(key_);
}

WorkingNameLease::~WorkingNameLease() {
    {
        std::lock_guard lock(lease_mutex);
        leased_names.erase(key_);
    }
    lease_released.notify_all();
}

std::expected<WorkFolder, std::string> WorkFolder::make(std::string_view folder, std::string_view stem,
                                                        WorkStep step, std::string_view tag) {
    std::string path = platform::join_path(folder, working_folder_name(stem, step, tag));
    auto made = platform::create_private_dir(path);
    if (made) return WorkFolder(std::move(path));
    if (made.error().kind == platform::ErrorKind::already_exists) return std::unexpected(occupied_text(path));
    return std::unexpected("创建临时文件夹失败: " + made.error().message);
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::string WorkFolder::file(std::string_view name) const { return platform::join_path(path_, name); }

void WorkFolder::discard() {
    if (path_.empty()) return;
    // Only this job writes here: whatever a tool left (a failed write's "_exiftool_tmp") goes.
    if (auto entries = platform::list_dir(path_))
        for (const auto& entry : *entries) remove_temp_file(platform::join_path(path_, entry.name));
    auto removed = platform::remove_dir(path_);
    if (!removed && removed.error().kind != platform::ErrorKind::not_found) {
        std::string line = "[nimbrel] 清理临时文件夹失败 " + platform::lossy_utf8(path_) + ": " +
                           removed.error().message + "\n";
        std::fputs(line.c_str(), stderr);
    }
    path_.clear();
}

bool is_plain_file(const std::string& path) {
    auto info = platform::file_info(path, platform::Links::no_follow);
    return info && info->kind == platform::FileKind::regular;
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
    if (claimed.error().kind == platform::ErrorKind::already_exists) return std::unexpected(occupied_text(path));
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
