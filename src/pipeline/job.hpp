#pragma once
// What every per-file job (mark, unmark, inspect, transcode) checks and decides the same way:
// the first checks of a source, the free-space rule, one entry per file of a batch, the texts
// they share. The working folder a writing job runs in is pipeline/work_folder.hpp's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "tools.hpp"

namespace nimbrel {

inline constexpr std::string_view NO_EXTENSION_TEXT = "文件缺少扩展名，无法处理";
// A file's record when a fault of ours escaped its job.
inline constexpr std::string_view INTERNAL_FAULT_TEXT = "处理过程中发生内部错误";
// A file's record when the program ended its tools (to restart or to close) while it worked.
inline constexpr std::string_view ENDED_BY_PROGRAM_TEXT = "已取消：程序结束了正在运行的工具";

// A failed job's text in its file's record: the failure's own, unless the program ended a tool of
// the job or refused to start it, which is then the reason (the tool's own words, or their
// absence, would invent another).
std::string record_text(Error error);

// Bytes every job keeps free beyond what it writes.
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 64ull << 20;

// a + b and a * b that stop at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// "磁盘空间不足：…" when the volume of `folder` has fewer than `need` bytes for the caller; none
// when there is room, or when the query fails, the volume reports no size (a total of 0, as
// some network shares do) or is read-only: the check is then skipped, and the write itself fails
// if the disk fills up (or with the system's text on a read-only volume).
std::optional<std::string> free_space_shortfall(const std::string& folder, std::uint64_t need);

// A source that passed the first checks: a regular file (links followed) in a known folder.
struct SourceFile {
    std::uint64_t size = 0;
    std::string folder;
};
// Errors: NAME_NOT_UTF8_TEXT or FOLDER_NOT_UTF8_TEXT (paths.hpp) for a path that isn't UTF-8 or is
// the lossy text of one, "文件不存在或不可访问", "无法确定文件所在目录".
Result<SourceFile> check_source(const std::string& path);

// The source probed again by ExifTool on its own, as a job sees it just before working on it.
// Errors: the probe's, or the record's own error.
Result<ProbeRecord> probe_source(const std::string& exiftool, const std::string& path);

// A source that an ExifTool job may write a copy of: present, in a known folder, with an
// extension (the copy's type comes from its name), and probed afresh.
struct JobSource {
    std::string exiftool;
    std::uint64_t size = 0;
    std::string folder;
    std::string stem;
    std::string extension;  // as text, as the name has it
    ProbeRecord record;
};
// The first steps of marking and unmarking, in this order and before any tool writes: the tool,
// check_source, the extension, the probe. Errors: NO_EXIFTOOL_TEXT (tools.hpp), check_source's,
// NO_EXTENSION_TEXT, probe_source's.
Result<JobSource> open_source(const std::string& path, const ToolPaths& tools);

}  // namespace nimbrel
