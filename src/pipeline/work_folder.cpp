#include "pipeline/work_folder.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "core/paths.hpp"
#include "platform/held_folder.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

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

WorkingNameLease::WorkingNameLease(std::string_view folder, std::string_view working_folder)
    : key_(folder_key(folder) + '\n' + std::string(working_folder)) {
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

Result<WorkFolder> WorkFolder::make(std::string_view folder, std::string_view stem,
                                    WorkStep step, std::string_view tag) {
    const std::string name = working_folder_name(stem, step, tag);
    auto parent = platform::HeldFolder::open(std::string(folder));
    if (!parent) return failure("创建临时文件夹失败: " + parent.error().message);
    auto held = platform::HeldFolder::make_private(*parent, name);
    if (held) return WorkFolder(std::move(*parent), std::move(*held), name);
    switch (held.error().kind) {
        case platform::ErrorKind::already_exists: return failure(occupied_text(name));
        case platform::ErrorKind::replaced: return failure(std::string(SWAPPED_FOLDER_TEXT));
        default: return failure("创建临时文件夹失败: " + held.error().message);
    }
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        discard();
        parent_ = std::move(other.parent_);
        held_ = std::move(other.held_);
        name_ = std::move(other.name_);
        files_ = std::move(other.files_);
    }
    return *this;
}

Result<std::string> WorkFolder::tool_file(std::string_view name) {
    // One line of ExifTool's argument file is one argument; the extension comes from the source.
    if (name.find('\n') != std::string_view::npos || name.find('\r') != std::string_view::npos)
        return failure("文件路径包含非法控制字符");
    files_.emplace_back(name);
    return held_.tool_name(name);
}

Result<void> WorkFolder::check_in_place() const {
    if (!held_.is_named(parent_, name_)) return failure(std::string(SWAPPED_FOLDER_TEXT));
    return {};
}

void WorkFolder::discard() {
    if (!held_) return;
    // Only the names this job made, each with ExifTool's temporary file beside it; whatever else
    // is there (nothing, in a folder nobody else may enter) stays, and so does the folder.
    for (const std::string& file : files_) {
        remove_temp_file(held_, file);
        remove_temp_file(held_, file + std::string(EXIFTOOL_TEMP_SUFFIX));
    }
    files_.clear();
    // Flushed with the source's folder: what a record says was removed there (the source a
    // result took the place of, this folder) is on the disk before the record is final.
    auto removed = held_.remove_from(parent_, name_, platform::Removal::flushed);
    if (!removed && removed.error().kind != platform::ErrorKind::not_found) {
        std::string line = "[nimbrel] 清理临时文件夹失败 " + platform::lossy_utf8(held_.path()) + ": " +
                           removed.error().message + "\n";
        std::fputs(line.c_str(), stderr);
    }
    held_ = {};
    parent_ = {};
}

Result<std::string> place_new_copy(const WorkFolder& work, std::string_view written,
                                   const std::string& source, std::string_view stem,
                                   std::string_view suffix, std::string_view extension) {
    if (auto flushed = flush_result(work.held(), written); !flushed) return std::unexpected(flushed.error());
    if (auto copied = work.held().take_permissions(written, source, platform::Permissions::new_copy); !copied)
        return failure("设置输出文件权限失败: " + copied.error().message);
    return reserve_output_name(work.held(), written, work.source_folder(), stem, suffix, extension);
}

}  // namespace nimbrel
