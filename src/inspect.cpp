#include "inspect.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "collect.hpp"
#include "exiftool.hpp"
#include "paths.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "probe.hpp"
#include "markers.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 11> KEYWORD_TAG_NAMES = {
    "Subject",         "Keywords",          "TagsList",          "Category",
    "CatalogSets",     "PersonInImage",     "LastKeywordXMP",    "LastKeywordIPTC",
    "DigitalSourceType", "HierarchicalSubject", "SupplementalCategories"};

constexpr std::string_view UNREADABLE = "无法读取（不是有效的媒体文件或文件不可访问）";

bool is_keyword_tag(std::string_view name) {
    for (auto keyword : KEYWORD_TAG_NAMES)
        if (name == keyword) return true;
    return false;
}

std::uint64_t file_size(const std::string& path) {
    auto info = platform::file_info(path, platform::Links::follow);
    return info ? info->size : 0;
}

// A text element stays as it is; anything else is shown as its compact JSON.
std::string element_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return number_text(value);
    return value.dump();
}

std::string value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string joined;
        bool first = true;
        for (const auto& element : value) {
            if (!first) joined += ", ";
            first = false;
            joined += element_text(element);
        }
        return joined;
    }
    if (value.is_number()) return number_text(value);
    return value.dump();
}

std::vector<std::string> keyword_values(const json& value) {
    if (value.is_string()) return {value.get<std::string>()};
    if (value.is_number()) return {number_text(value)};
    std::vector<std::string> values;
    if (value.is_array())
        for (const auto& element : value) values.push_back(element_text(element));
    return values;
}

}  // namespace

std::string number_text(const json& number) {
    // The reader keeps integers that fit 64 bits as integers and everything else as a double,
    // and the writer prints doubles in shortest round-trip form with ".0" for whole values.
    return number.dump();
}

std::string cut_text(std::string text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == limit) {
            text.resize(i);
            text += "…";
            return text;
        }
        ++characters;
    }
    return text;
}

InspectRecord failed_inspect_record(const std::string& path, std::string error) {
    return InspectRecord{.path = path, .name = display_name(path), .size = file_size(path),
                         .file_type = std::nullopt, .media_kind = MediaKind::unknown, .keyword_groups = {},
                         .has_mark_keyword = false, .tag_count = 0, .all_tags = {}, .error = std::move(error)};
}

InspectRecord inspect_record(const std::string& path, const json& object) {
    InspectRecord record{.path = path, .name = display_name(path), .size = file_size(path)};
    // The reader's objects keep their members in ascending byte order of the keys, a repeated
    // key holding its last value: the order the tags are listed in.
    for (const auto& [key, value] : object.items()) {
        if (key == "SourceFile") continue;
        std::string group = "Other";
        std::string name = key;
        if (auto colon = key.find(':'); colon != std::string::npos) {
            group = key.substr(0, colon);
            name = key.substr(colon + 1);
        }
        if (is_keyword_tag(name)) {
            auto values = keyword_values(value);
            if (!values.empty()) {
                for (const auto& v : values) record.has_mark_keyword = record.has_mark_keyword || v == COMPLIANCE_KEYWORD;
                record.keyword_groups.push_back({.source = group + ":" + name, .values = std::move(values)});
            }
        }
        record.all_tags.push_back({.group = std::move(group), .name = std::move(name), .value = cut_text(value_text(value))});
    }
    record.tag_count = record.all_tags.size();
    if (auto type = object.find("File:FileType"); type != object.end() && type->is_string())
        record.file_type = type->get<std::string>();
    record.media_kind = classify_container(record.file_type, path).media_kind;
    return record;
}

std::expected<std::vector<InspectRecord>, std::string> inspect_records(std::span<const std::string> paths,
                                                                       std::string_view exiftool_stdout) {
    std::string text = platform::trim(exiftool_stdout);
    json output = json::array();
    if (!text.empty()) {
        auto read = read_exiftool_json(text);
        if (!read) return std::unexpected("解析 exiftool 输出失败: " + read.error());
        output = std::move(*read);
        if (!output.is_array()) return std::unexpected("解析 exiftool 输出失败: the output is not a JSON array");
    }
    const auto index = index_by_source_file(output);
    std::vector<InspectRecord> records;
    records.reserve(paths.size());
    for (const auto& path : paths) {
        auto found = index.find(source_file_key(path));
        if (found == index.end()) records.push_back(failed_inspect_record(path, std::string(UNREADABLE)));
        else records.push_back(inspect_record(path, *found->second));
    }
    return records;
}

Result<std::vector<InspectRecord>> inspect_batch(const std::string& exiftool, std::span<const std::string> paths) {
    auto collected = collect_input_paths(paths, INSPECT_BATCH_LIMIT, {VIDEO_EXTENSIONS, IMAGE_EXTENSIONS});
    if (!collected) return std::unexpected(Error::refused(std::move(collected.error())));
    if (collected->empty()) return std::vector<InspectRecord>{};
    std::vector<std::string> spelled;
    spelled.reserve(collected->size());
    for (const auto& path : *collected) {
        auto checked = check_arg_path(path);
        if (!checked) return std::unexpected(Error::refused(checked.error()));
        spelled.push_back(std::move(*checked));
    }

    auto run = run_exiftool(exiftool, inspect_args(spelled));
    if (!run) return std::unexpected(Error::refused(std::move(run.error().text)));
    auto records = inspect_records(*collected, run->stdout_text);
    if (!records) return std::unexpected(Error::refused(std::move(records.error())));
    return std::move(*records);
}

}  // namespace nimbrel
