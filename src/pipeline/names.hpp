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

#include "platform/error.hpp"

namespace nimbrel {

// "{pid}-{index}": keeps the working files of two processes and two files of a batch apart.
std::string working_tag(std::uint64_t index);

// The source's file name without its last extension, as text; "video" when it has no name.
std::string source_stem(std::string_view path);

// What a marked copy's stem ends in ("clip_marked.mp4"), and what unmarking takes off again.
inline constexpr std::string_view MARKED_SUFFIX = "_marked";

inline constexpr std::string_view NAME_TOO_LONG_TEXT = "文件名过长，无法保存输出文件，请缩短文件名后重试";

// The step a working file belongs to; each has its own letter in the ".nbtmp-" infix.
enum class WorkStep { remux, mark, unmark, transcode };

// stem + ".nbtmp-" + letter + tag + "." + extension (a name, not joined to a folder). Working
// names are ours: when the whole name, with room for ExifTool's own "_exiftool_tmp" beside it,
// would not fit the file system, the stem is cut at a character and "~" and a digest of the
// whole stem keep it apart from other long stems.
std::string working_file_name(std::string_view stem, WorkStep step, std::string_view tag,
                              std::string_view extension);

// stem + ".nbtmp-" + letter + tag: the name of a job's private working folder, the stem cut as
// working_file_name cuts it when the whole would not fit.
std::string working_folder_name(std::string_view stem, WorkStep step, std::string_view tag);

// Working files are named from the folder, the stem and "{pid}-{index}" only, so two batches of
// this process that run at once can reach the same names (index 0 of each, a.mkv and a.webm
// both at a.nbtmp-m…-0). A lease on folder, stem and tag makes the second job wait until the
// first has finished with its working files. The folder counts by its identity, not its text:
// through a link or "/./" it is still the same folder. Held by one job at a time; never nested.
class WorkingNameLease {
public:
    WorkingNameLease(std::string_view folder, std::string_view stem, std::string_view tag);
    ~WorkingNameLease();
    WorkingNameLease(const WorkingNameLease&) = delete;
    WorkingNameLease& operator=(const WorkingNameLease&) = delete;

private:
    std::string key_;
};

// A job's private working folder beside its source (working_folder_name), made new and open to
// the user alone, so every file ExifTool and FFmpeg write in it, ExifTool's own "_exiftool_tmp"
// included, is reached through names nobody else could have planted. Removed with what is left
// in it when the value goes; the result is moved out first. Move-only; a failed removal writes
// one "[nimbrel] " line.
class WorkFolder {
public:
    // Errors: "临时文件名已被占用: …" when anything has the name, "创建临时文件夹失败: …".
    static std::expected<WorkFolder, std::string> make(std::string_view folder, std::string_view stem,
                                                       WorkStep step, std::string_view tag);

    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { discard(); }

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(std::string_view name) const;

private:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    void discard();
    std::string path_;
};

// True when `path` is a regular file itself, not a link to one.
bool is_plain_file(const std::string& path);

// Claims stem+suffix+"."+extension, then "stem+suffix (2).ext" ... "(100)", and moves `written`
// onto the first name it could claim; a candidate too long for the file system ends the search
// with NAME_TOO_LONG_TEXT. Returns the final path. On failure `written` is left
// untouched (the caller still owns and removes it) and no placeholder remains.
std::expected<std::string, std::string> reserve_output_name(const std::string& written,
                                                            std::string_view folder,
                                                            std::string_view stem,
                                                            std::string_view suffix,
                                                            std::string_view extension);

// Creates `path` as a new empty file that holds the name; fails when anything is there.
std::expected<void, platform::Error> claim_new_file(const std::string& path);

// A working file that FFmpeg writes beside its source: removed when the value goes, unless
// released once it has become the result.
// Move-only; "not found" is silent, any other failure writes one "[nimbrel] " line.
class WorkingFile {
public:
    // Claims the name before a tool that overwrites what it finds (FFmpeg with "-y") writes it:
    // anything already there, a link above all, is left alone and the step fails with
    // "临时文件名已被占用: …".
    static std::expected<WorkingFile, std::string> claim(std::string path);

    WorkingFile(WorkingFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkingFile& operator=(WorkingFile&& other) noexcept;
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;
    ~WorkingFile() { discard(); }

    const std::string& path() const { return path_; }
    // The file has been moved into place: nothing is left to remove.
    void release() { path_.clear(); }

private:
    explicit WorkingFile(std::string path) : path_(std::move(path)) {}
    void discard();
    std::string path_;
};

// The message for a failed claim of a fixed name.
std::string claim_error_text(std::string_view path, const platform::Error& error);

// True when `working` still exists (links followed) and is not `final_path` itself.
bool is_leftover_temp(std::string_view final_path, std::string_view working);

// Deletes a working file or placeholder; "not found" is silent, any other failure writes one
// "[nimbrel] " line to the error output. Never fails.
void remove_temp_file(const std::string& path);

// Moves a finished working file over `target` (the source, or a name claimed for it), after
// giving it the permission bits of `mode_source`, so a replaced file keeps its mode. Returns
// the error of either step; `target` is unchanged when it fails.
std::expected<void, platform::Error> put_in_place(const std::string& working, const std::string& target,
                                                  const std::string& mode_source);

}  // namespace nimbrel
