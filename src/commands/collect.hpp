#pragma once
// Turns the paths a user picked or dropped into the ordered, de-duplicated list of files of one
// batch: folders are walked for media files, files named directly are kept as they are. A job's
// working folder met in a walk (is_working_folder_name) is passed by, never listed.
#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nimbrel {

inline constexpr std::array<std::string_view, 17> VIDEO_EXTENSIONS = {
    "mp4", "m4v", "mov", "3gp", "3g2", "avi", "mkv", "webm", "flv",
    "ts",  "m2ts", "mts", "wmv", "mpg", "mpeg", "vob", "ogv"};
inline constexpr std::array<std::string_view, 11> IMAGE_EXTENSIONS = {
    "jpg", "jpeg", "png", "webp", "gif", "tif", "tiff", "heic", "avif", "jxl", "bmp"};

// The most files one batch takes: the mark page's (its probe, marking and unmarking), the inspect
// page's, and the transcode page's (its probe and the transcode).
inline constexpr std::size_t MARK_BATCH_LIMIT = 300;
inline constexpr std::size_t INSPECT_BATCH_LIMIT = 50;
inline constexpr std::size_t TRANSCODE_LIMIT = 100;

// "单次最多处理 {limit} 个文件，请分批": a collection, or a batch's list of files, over its limit.
std::string over_limit_text(std::size_t limit);
// "单次最多转码 {limit} 个文件，请分批": a transcode's list of files over its limit.
std::string over_transcode_limit_text(std::size_t limit);

// Deepest folder level below a given folder that is still listed.
inline constexpr std::size_t MAX_WALK_DEPTH = 16;

// Lists of lower-case extensions without the dot, e.g. {VIDEO_EXTENSIONS, IMAGE_EXTENSIONS}.
using ExtensionLists = std::initializer_list<std::span<const std::string_view>>;

// At most `limit` distinct files (by path_key), in the order met. Errors: over_limit_text(limit),
// "读取目录失败 {folder}: …" for a folder that can't be listed.
Result<std::vector<std::string>> collect_input_paths(
    std::span<const std::string> inputs, std::size_t limit, ExtensionLists extensions);

// A batch's list of files as given, with later spellings of a file already listed dropped by the
// walk's key rule (path_key), in order.
std::vector<std::string> unique_paths(std::vector<std::string> paths);

}  // namespace nimbrel
