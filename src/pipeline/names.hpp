#pragma once
// Names of working files and outputs next to a source, and the claims that make them safe.
// A name is never chosen by looking first and writing later: the exclusive creation of a
// placeholder is the test and the reservation in one step, so two workers (or another
// program) never win the same name. No lock is held; every function may run on any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace nimbrel {

// "{pid}-{index}": keeps the working files of two processes and two files of a batch apart.
std::string working_tag(std::uint64_t index);

// The source's file name without its last extension, as text; "video" when it has no name.
std::string source_stem(std::string_view path);

// What a marked copy's stem ends in ("clip_marked.mp4"), and what unmarking takes off again.
inline constexpr std::string_view MARKED_SUFFIX = "_marked";

inline constexpr std::string_view NAME_TOO_LONG_TEXT = "文件名过长，无法保存输出文件，请缩短文件名后重试";

// The step a working file belongs to; each has its own letter in the ".nbtmp-" infix.
enum class WorkStep { mark, unmark, transcode };

// stem + ".nbtmp-" + letter + tag: the name of a job's private working folder (a name, not joined
// to a folder). Working names are ours: when the whole name, with room for ExifTool's own
// "_exiftool_tmp" beside it, would not fit the file system, the stem is cut at a character and
// "~" and a digest of the whole stem keep it apart from other long stems.
std::string working_folder_name(std::string_view stem, WorkStep step, std::string_view tag);

// Whether `name` has the shape working_folder_name gives: a stem, ".nbtmp-", a step's letter,
// the process id, "-" and the index (decimal, without leading zeros), and nothing after. Such a
// folder is a job's (this user's, another's, or a killed one's), never the user's media.
bool is_working_folder_name(std::string_view name);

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
// goes, the job's files (and ExifTool's "_exiftool_tmp" of each) and then the folder are removed;
// a failed removal writes one "[nimbrel] " line.
class WorkFolder {
public:
    // Errors: "临时文件名已被占用: …" when anything has the name, SWAPPED_FOLDER_TEXT when what
    // the name reaches is not the folder made, "创建临时文件夹失败: …".
    static std::expected<WorkFolder, std::string> make(std::string_view folder, std::string_view stem,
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
    std::expected<std::string, std::string> tool_file(std::string_view name);
    // A regular file of ours that a tool wrote, never a link: what may become a result.
    bool holds_result(std::string_view name) const { return held_.holds_own_file(name); }
    // SWAPPED_FOLDER_TEXT when the folder's name no longer reaches it: the job stops before
    // anything leaves the folder.
    std::expected<void, std::string> check_in_place() const;

private:
    WorkFolder(platform::HeldFolder parent, platform::HeldFolder held, std::string name)
        : parent_(std::move(parent)), held_(std::move(held)), name_(std::move(name)) {}
    void discard();
    platform::HeldFolder parent_;
    platform::HeldFolder held_;
    std::string name_;
    std::vector<std::string> files_;
};

// Claims stem+suffix+"."+extension in `to`, then "stem+suffix (2).ext" ... "(100)", and moves the
// entry `written` of `from` onto the first name it could claim; a candidate too long for the file
// system ends the search with NAME_TOO_LONG_TEXT. Returns the final path. On failure `written` is
// left untouched (the caller still owns and removes it) and no placeholder remains.
std::expected<std::string, std::string> reserve_output_name(const platform::HeldFolder& from,
                                                            std::string_view written,
                                                            const platform::HeldFolder& to,
                                                            std::string_view stem,
                                                            std::string_view suffix,
                                                            std::string_view extension);

// Moves the job's finished entry `written` out of `work` as a new copy beside `source`, named as
// reserve_output_name names it, after giving it the source's permission bits as a new copy takes
// them (Permissions::new_copy), so it is never more readable than the source. Errors:
// "设置输出文件权限失败: …" and reserve_output_name's.
std::expected<std::string, std::string> place_new_copy(const WorkFolder& work, std::string_view written,
                                                       const std::string& source, std::string_view stem,
                                                       std::string_view suffix, std::string_view extension);

// The message for a failed claim of a fixed name.
std::string claim_error_text(std::string_view path, const platform::Error& error);

// Deletes the working file or placeholder `name` of `folder`; "not found" is silent, any other
// failure writes one "[nimbrel] " line to the error output. Never fails.
void remove_temp_file(const platform::HeldFolder& folder, std::string_view name);

// Moves the finished entry `working` of `from` over `target` in `to` (the source, or a name
// claimed for it), after giving it the permission bits of `mode_source` as `how` says. Returns
// the error of either step; `target` is unchanged when it fails.
std::expected<void, platform::Error> put_in_place(const platform::HeldFolder& from, std::string_view working,
                                                  const platform::HeldFolder& to, std::string_view target,
                                                  const std::string& mode_source,
                                                  platform::Permissions how = platform::Permissions::exact);

}  // namespace nimbrel
