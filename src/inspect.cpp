#include "inspect.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "exiftool/answer.hpp"
#include "exiftool/options.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "exiftool/probe.hpp"
#include "core/markers.hpp"

namespace nimbrel {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 11> KEYWORD_TAG_NAMES = {
    "Subject",         "Keywords",          "TagsList",          "Category",
    "CatalogSets",     "PersonInImage",     "LastKeywordXMP",    "LastKeywordIPTC",
    "DigitalSourceType", "HierarchicalSubject", "SupplementalCategories"};

constexpr NotArrayText NOT_ARRAY{.text = "the output is not a JSON array"};

bool is_keyword_tag(std::string_view name) {
    for (auto keyword : KEYWORD_TAG_NAMES)
        if (name == keyword) return true;
    return false;
}

std::uint64_t file_size(const std::string& path) {
    auto info = platform::file_info(path, platform::Links::follow);
    return info ? info->size : 0;
}

// Tag values are shown cut to this many characters, then "…".
constexpr std::size_t TAG_VALUE_LIMIT = 300;

// A number as it is shown: integers in plain decimal, others in shortest round-trip form.
std::string number_text(const json& number) {
    // The reader keeps integers that fit 64 bits as integers and everything else as a double,
    // and the writer prints doubles in shortest round-trip form with ".0" for whole values.
    return number.dump();
}

// `text` cut to `limit` Unicode characters, with "…" appended when something was cut.
std::string cut_text(std::string text, std::size_t limit = TAG_VALUE_LIMIT) {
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

// The record of a file that ExifTool did not report on.
InspectRecord failed_inspect_record(const std::string& path, std::string error) {
    return InspectRecord{.path = path, .name = display_name(path), .size = file_size(path), .error = std::move(error)};
}

// The record of one file from its object in ExifTool's "-j -G1 -a" output.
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

std::vector<InspectRecord> records_of(std::span<const std::string> paths, const ExifToolAnswer& answer) {
    std::vector<InspectRecord> records;
    records.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto found = answer.file(i);
        if (!found) records.push_back(failed_inspect_record(paths[i], std::move(found.error().message)));
        else records.push_back(inspect_record(paths[i], **found));
    }
    return records;
}

}  // namespace

Result<std::vector<InspectRecord>> inspect_records(std::span<const std::string> paths,
                                                   std::string_view exiftool_stdout) {
    auto answer = exiftool_answer(paths, exiftool_stdout, NOT_ARRAY);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return records_of(paths, *answer);
}

Result<std::vector<InspectRecord>> inspect_batch(const std::string& exiftool, std::span<const std::string> files) {
    if (files.empty()) return std::vector<InspectRecord>{};
    auto answer = read_exiftool_answer(exiftool, files, inspect_args, NOT_ARRAY);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return records_of(files, *answer);
}

}  // namespace nimbrel
