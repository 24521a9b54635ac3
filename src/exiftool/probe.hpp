#pragma once
// Probing for marking: one ExifTool run for a whole list of files, and the sorting of each
// file by its container into direct, remux or unsupported. Runs on its caller's thread and
// shares nothing beyond the ExifTool runner's counter.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/records.hpp"
#include "tools.hpp"

namespace nimbrel {

// One record per path, in the order of the paths. Fails as a whole for a path that
// check_arg_path refuses (ExifTool is then not started), for the runner's errors and for
// output that is neither empty nor a JSON array ("解析 exiftool 输出失败: ..."). A file that
// ExifTool says nothing about gets a record with the unreadable-file error.
Result<std::vector<ProbeRecord>> probe_files(const std::string& exiftool, std::span<const std::string> paths);

struct ContainerClass {
    Category category = Category::unsupported;
    MediaKind media_kind = MediaKind::unknown;
};

// By FileType when there is one (the path is then not looked at), else by the file name's
// extension.
ContainerClass classify_container(const std::optional<std::string>& file_type, std::string_view path);

// Trimmed, upper-cased; "JPG" becomes "JPEG" and "TIF" becomes "TIFF".
std::string normalize_file_type(std::string_view file_type);

// ExifTool's Duration member: a number of seconds, or a text "12.5 s", "h:m:s" or a number.
std::optional<double> duration_seconds(const nlohmann::json& duration);

}  // namespace nimbrel
