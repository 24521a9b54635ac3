#pragma once
// The private folder a writing job (mark, unmark, transcode) works in beside its source, the lease
// that keeps two jobs of this process off one such name, and the step that moves a result out of
// it as a new copy. Every function may run on any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/names.hpp"
#include "platform/held_folder.hpp"

namespace nimbrel {

// Working folders are named from the stem, the step and "{pid}-{index}" only, so two batches of
// this process that run at once can reach the same name (index 0 of each, a.mkv and a.webm both
// at a.nbtmp-m…-0). A lease on the folder and that name (working_folder_name) makes the second
// job wait until the first has finished with its working folder; jobs whose working folders have
// different names (a mark and a transcode of one stem) never wait for each other. The folder
// counts by its identity, not its text: through a link or "/./" it is still the same folder.
// Held by one job at a time; never nested.
class WorkingNameLease {
public:
    WorkingNameLease(std::string_view folder, std::string_view working_folder);
    ~WorkingNameLease();
    WorkingNameLease(const WorkingNameLease&) = delete;
    WorkingNameLease& operator=(const WorkingNameLease&) = delete;

private:
    std::string key_;
};

inline constexpr std::string_view SWAPPED_FOLDER_TEXT =
    "临时文件夹已被他人移走或替换，为安全起见已停止处理该文件，源文件未改动";

// A job's private working folder beside its source (working_folder_name), made new, open to the
// user alone and held by a handle from the moment it is made, together with a handle on the
// source's folder. The tools run inside it by the handle and name their files relative to it, the
// result leaves it by the handle, and cleanup removes only the names the job made: once made, the
// folder is never found again by its path, so someone who may rename entries of the source's
// folder can't make a tool write, or cleanup remove, anywhere else. Move-only; when the value
// goes, the job's files (and ExifTool's "_exiftool_tmp" of each) and then the folder are removed,
// and the source's folder is flushed (Removal::flushed), so that neither the folder nor a source
// the job removed before comes back after a power cut; a failed removal or flush writes one
// "[nimbrel] " line.
class WorkFolder {
public:
    // Errors: "临时文件名已被占用: …" when anything has the name, SWAPPED_FOLDER_TEXT when what
    // the name reaches is not the folder made, "创建临时文件夹失败: …".
    static Result<WorkFolder> make(std::string_view folder, std::string_view stem,
                                   WorkStep step, std::string_view tag);

    WorkFolder(WorkFolder&& other) noexcept = default;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { discard(); }

    // Where the tools run: CommandLine::folder.
    const platform::HeldFolder& held() const { return held_; }
    // The source's folder, by the handle taken when the job began.
    const platform::HeldFolder& source_folder() const { return parent_; }
    // Takes `name` (a name of ours, no separator) as a file of this job and gives what a tool
    // started in the folder calls it. Error: the control-character text of check_arg_path.
    Result<std::string> tool_file(std::string_view name);
    // A regular file of ours that a tool wrote, never a link: what may become a result.
    bool holds_result(std::string_view name) const { return held_.holds_own_file(name); }
    // SWAPPED_FOLDER_TEXT when the folder's name no longer reaches it: the job stops before
    // anything leaves the folder.
    Result<void> check_in_place() const;

private:
    WorkFolder(platform::HeldFolder parent, platform::HeldFolder held, std::string name)
        : parent_(std::move(parent)), held_(std::move(held)), name_(std::move(name)) {}
    void discard();
    platform::HeldFolder parent_;
    platform::HeldFolder held_;
    std::string name_;
    std::vector<std::string> files_;
};

// Moves the job's finished entry `written` out of `work` as a new copy beside `source`, named as
// reserve_output_name names it, after giving it what cp gives a copy of the source there
// (Permissions::new_copy: the umask, or the folder's default ACL), so it is never more readable
// than the source; the copy is on the disk before this returns. Errors: FLUSH_FAILED_TEXT's,
// "设置输出文件权限失败: …" and reserve_output_name's.
Result<std::string> place_new_copy(const WorkFolder& work, std::string_view written,
                                   const std::string& source, std::string_view stem,
                                   std::string_view suffix, std::string_view extension);

// Runs `work(folder)` in the job's own working folder beside the source (a file of `folder`
// whose stem is `stem`), holding the lease on its name; the folder is gone with the
// job's files when this returns. `work` returns a Result, as does
// this when the folder can't be made.
template <class Work>
auto in_work_folder(std::string_view folder, std::string_view stem, WorkStep step, std::uint64_t index, Work&& work)
    -> decltype(work(std::declval<WorkFolder&>())) {
    const std::string tag = working_tag(index);
    WorkingNameLease lease(folder, working_folder_name(stem, step, tag));
    auto made = WorkFolder::make(folder, stem, step, tag);
    if (!made) return std::unexpected(std::move(made.error()));
    return work(*made);
}

}  // namespace nimbrel
