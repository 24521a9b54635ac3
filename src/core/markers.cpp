/*
 * Holds the fixed marker catalogue in a function-local static and answers each query by a linear
 * scan of it. Ids a call names are checked against it and turned into descriptors. A file's
 * subjects and DigitalSourceType are matched back to ids. The keyword and source-type helpers give
 * the tag values a selection writes or removes.
 */
#include "core/markers.hpp"

#include <algorithm>
#include <array>

namespace nimbrel {

namespace {

const std::array<MarkerDescriptor, 1>& catalogue_entries() {
    // A function-local static is initialised once on first call, and the language makes that
    // initialisation thread-safe, so concurrent first callers share one complete array.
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

bool contains(std::span<const std::string> texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// The span points into the static array, so it stays valid for the rest of the program.
std::span<const MarkerDescriptor> marker_catalogue() { return catalogue_entries(); }

const MarkerDescriptor* find_marker(std::string_view id) {
    for (const MarkerDescriptor& marker : catalogue_entries()) {
        if (marker.id == id) return &marker;
    }
    // Unknown ids give null; resolve_marker_ids refuses them, and selected_markers passes them
    // over.
    return nullptr;
}

std::vector<std::string> default_marker_ids() {
    std::vector<std::string> ids;
    for (const MarkerDescriptor& marker : catalogue_entries()) {
        if (marker.default_on) ids.push_back(marker.id);
    }
    return ids;
}

Result<std::vector<std::string>> resolve_marker_ids(
    const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return default_marker_ids();
    if (ids->empty()) return refusal("请至少选择一种标记");
    for (const std::string& id : *ids) {
        if (!find_marker(id)) return refusal("未知的标记类型: " + id);
    }
    return *ids;
}

std::vector<MarkerDescriptor> selected_markers(std::span<const std::string> ids) {
    std::vector<MarkerDescriptor> selected;
    for (const auto& id : ids)
        if (const MarkerDescriptor* marker = find_marker(id)) selected.push_back(*marker);
    return selected;
}

std::vector<std::string> detect_markers(std::span<const std::string> subjects,
                                        const std::optional<std::string>& digital_source_type) {
    std::vector<std::string> ids;
    for (const auto& marker : marker_catalogue()) {
        bool present = false;
        // A subject marker is present when its value is among the subjects. A source-type marker
        // is present when its value equals the DigitalSourceType, and an absent source type
        // matches none.
        switch (marker.field) {
            case MarkerField::subject: present = contains(subjects, marker.value); break;
            case MarkerField::digital_source_type:
                present = digital_source_type && *digital_source_type == marker.value;
                break;
        }
        // The contains check keeps each id once, even should two catalogue entries share an id.
        if (present && !contains(ids, marker.id)) ids.push_back(marker.id);
    }
    return ids;
}

bool carries_all_markers(std::span<const MarkerDescriptor> selected, std::span<const std::string> ids) {
    for (const auto& marker : selected)
        if (!contains(ids, marker.id)) return false;
    return true;
}

std::vector<std::string> marker_keywords(std::span<const MarkerDescriptor> selected) {
    std::vector<std::string> keywords;
    for (const auto& marker : selected)
        if (marker.field == MarkerField::subject && !contains(keywords, marker.value)) keywords.push_back(marker.value);
    return keywords;
}

std::optional<std::string> source_type_value(std::span<const MarkerDescriptor> selected) {
    for (const auto& marker : selected)
        if (marker.field == MarkerField::digital_source_type) return marker.value;
    return std::nullopt;
}

}  // namespace nimbrel
