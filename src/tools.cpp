#include "tools.hpp"

#include <array>

#include "paths.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace nimbrel {

namespace {

// Built on first use, so readers running during static initialisation see it whole.
const std::array<MarkerDescriptor, 1>& catalogue_entries() {
    static const std::array<MarkerDescriptor, 1> entries = {MarkerDescriptor{
    .id = "synthetic-performer",
    .field = MarkerField::subject,
    .value = std::string(COMPLIANCE_KEYWORD),
    .label = "合成人物披露（Amazon 要求）",
    .description = "Amazon 官方合规要求：图片 / 视频中出现照片级逼真的 AI 生成人物时，必须在 XMP "
                   "dc:subject 写入该关键词（源自纽约州合成人物披露法，2026-06-09 生效）。"
                   "纯真人素材或非写实卡通形象无需添加。",
    .default_on = true,
    }};
    return entries;
}

}  // namespace

ToolPaths locate_tools(const AppHandle& app) {
    std::vector<std::string> bases;
    if (app.resource_dir) bases.push_back(*app.resource_dir);
    return ToolPaths{.exiftool = find_tool(bases, "exiftool"), .ffmpeg = find_tool(bases, "ffmpeg")};
}

std::optional<std::string> find_tool(std::span<const std::string> bases, std::string_view name) {
    for (const std::string& base : bases) {
        std::string candidate = join_path(join_path(base, name), platform::executable_name(name));
        auto info = platform::file_info(candidate, platform::Links::follow);
        if (info && info->kind == platform::FileKind::regular) return candidate;
    }
    return std::nullopt;
}

std::span<const MarkerDescriptor> marker_catalogue() { return catalogue_entries(); }

const MarkerDescriptor* find_marker(std::string_view id) {
    for (const MarkerDescriptor& marker : catalogue_entries()) {
        if (marker.id == id) return &marker;
    }
    return nullptr;
}

std::expected<std::vector<std::string>, std::string> resolve_marker_ids(
    const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return default_marker_ids();
    if (ids->empty()) return std::unexpected(std::string("请至少选择一种标记"));
    for (const std::string& id : *ids) {
        if (!find_marker(id)) return std::unexpected("未知的标记类型: " + id);
    }
    return *ids;
}

std::vector<std::string> default_marker_ids() {
    std::vector<std::string> ids;
    for (const MarkerDescriptor& marker : catalogue_entries()) {
        if (marker.default_on) ids.push_back(marker.id);
    }
    return ids;
}

}  // namespace nimbrel
