#pragma once
// What every per-file job (mark, unmark, inspect, transcode) checks and decides the same way:
// the first checks of a source, the free-space rule, and one entry per file of a batch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace nimbrel {

inline constexpr std::string_view NO_EXIFTOOL_TEXT = "未找到 exiftool，请重新安装应用";
inline constexpr std::string_view NO_EXTENSION_TEXT = "文件缺少扩展名，无法处理";

// Bytes every job keeps free beyond what it writes.
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 64ull << 20;

// a + b and a * b that stop at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// "磁盘空间不足：…" when the volume of `folder` has fewer than `need` bytes for the caller; none
// when there is room or the query fails (the check is then skipped: the write itself will fail
// if the disk fills up).
std::optional<std::string> free_space_shortfall(const std::string& folder, std::uint64_t need);

// A source that passed the first checks: a regular file (links followed) in a known folder.
struct SourceFile {
    std::uint64_t size = 0;
    std::string folder;
};
// Errors: "文件不存在或不可访问", "无法确定文件所在目录".
std::expected<SourceFile, std::string> check_source(const std::string& path);

// The source probed again by ExifTool on its own, as a job sees it just before working on it.
// Errors: the probe's, or the record's own error.
std::expected<ProbeRecord, std::string> probe_source(const std::string& exiftool, const std::string& path);

// The paths with later spellings of a file already listed dropped (by path_key), in order.
std::vector<std::string> unique_paths(std::vector<std::string> paths);

}  // namespace nimbrel
