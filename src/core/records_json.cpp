/*
 * Turns every page record into JSON text by appending to one growing std::string. Each public
 * write_json opens an ObjectWriter and writes its keys in a fixed order through typed helpers for
 * text, text lists, unsigned numbers, bools, numbers and nested lists. The object closes when the
 * writer leaves scope. Nested records recurse through write_list into the same buffer. All text
 * goes through write_json_string, which makes invalid UTF-8 lossy before escaping. to_json wraps
 * one record, or a span of them, in a fresh string reserved to a size hint.
 */
#include "core/records_json.hpp"

#include <charconv>
#include <cmath>

#include "core/paths.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void write_valid_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the pending run before the escaped byte; the run then restarts just after that
        // byte.
        out.append(text.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            default:
                out.append("u00");
                out.push_back(hex_digits[c >> 4]);
                out.push_back(hex_digits[c & 0xF]);
        }
    }
    // Appends the tail after the last escaped byte, or the whole text when nothing was escaped.
    out.append(text.substr(run));
    out.push_back('"');
}

void key(std::string& out, std::string_view name) {
    // Keys are our own ASCII names: no escaping needed.
    out.push_back('"');
    out.append(name);
    out.append("\":");
}

void write_uint(std::string& out, std::uint64_t value) {
    // The largest uint64 has 20 digits, so 24 chars always fit and the error code can go
    // unchecked.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_text(std::string& out, std::string_view value) { write_json_string(out, value); }
// A std::string argument converts to both string_view and optional<string>, which would be
// ambiguous, so this exact overload takes it.
void write_text(std::string& out, const std::string& value) { write_json_string(out, value); }

// Absent text is written as null, so the key is still present.
void write_text(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        write_json_string(out, *value);
    } else {
        out.append("null");
    }
}

void write_texts(std::string& out, const std::vector<std::string>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        write_json_string(out, values[i]);
    }
    out.push_back(']');
}

// Calls the public write_json overload for each record, so each element of a nested list is
// written as its own object.
template <class Record>
void write_list(std::string& out, std::span<const Record> records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out.push_back(',');
        write_json(out, records[i]);
    }
    out.push_back(']');
}

template <class Number>
void write_number(std::string& out, Number value, double plain_low, double plain_high) {
    // NaN and infinities have no JSON form, so they become null.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[64];
    const double magnitude = std::fabs(static_cast<double>(value));
    // Plain decimals for the ranges durations and percentages live in; exponent form beyond.
    const bool plain = magnitude == 0 || (magnitude >= plain_low && magnitude < plain_high);
    auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                           : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out.append(digits);
    // Keeps the value reading as a fraction: 12.0 prints as "12" and becomes "12.0", while "0.25"
    // and exponent forms are left alone.
    if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void write_uint(std::string& out, const std::optional<std::uint64_t>& value) {
    if (value) write_uint(out, *value);
    else out.append("null");
}

// Goes through write_json_number so that double and float each keep their own overload; an empty
// optional writes null.
template <class Number>
void write_number(std::string& out, const std::optional<Number>& value) {
    if (value) write_json_number(out, *value);
    else out.append("null");
}

// Writes one object: "{" when made, "}" when it goes, and a comma before every member but the
// first, so no writer places commas itself.
class ObjectWriter {
public:
    // The constructor opens the object and the destructor closes it, so an object is complete only
    // when the writer leaves scope. Nothing else may be written to out_ before then.
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~ObjectWriter() { out_.push_back('}'); }
    // Copying is deleted so that a second destructor can't close the object twice.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the member's key; the value is written into the text it gives.
    std::string& field(std::string_view name) {
        // first_ keeps the comma off the first member, so keys a and b give {"a":…,"b":…}.
        if (!first_) out_.push_back(',');
        first_ = false;
        key(out_, name);
        return out_;
    }

private:
    std::string& out_;
    bool first_ = true;
};

// The reserve is only a size hint; the text grows past it when needed.
template <class Record>
std::string single(const Record& record, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    write_json(out, record);
    return out;
}

template <class Record>
std::string batch(std::span<const Record> records, std::size_t per_record) {
    std::string out;
    // Reserves two bytes for the brackets plus a guess per record; an empty span gives "[]".
    out.reserve(2 + records.size() * per_record);
    write_list(out, records);
    return out;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
    // Valid text is escaped as it stands. Only invalid UTF-8 pays for a lossy copy, in which each
    // bad sequence becomes U+FFFD.
    if (platform::is_valid_utf8(text)) {
        write_valid_string(out, text);
    } else {
        write_valid_string(out, platform::lossy_utf8(text));
    }
}

// Both widths print plain decimals for 1e-6 ≤ |x| < 1e16. A float keeps its own shortest digits
// rather than those of its double.
void write_json_number(std::string& out, double value) { write_number(out, value, 1e-6, 1e16); }
void write_json_number(std::string& out, float value) { write_number(out, value, 1e-6, 1e16); }

// Keys appear in call order and are camelCase texts written out by hand. Renaming a C++ field
// changes nothing in the JSON, but renaming a key here does.
void write_json(std::string& out, const MarkerDescriptor& r) {
    ObjectWriter object(out);
    write_text(object.field("id"), r.id);
    write_text(object.field("field"), to_text(r.field));
    write_text(object.field("value"), r.value);
    write_text(object.field("label"), r.label);
    write_text(object.field("description"), r.description);
    write_bool(object.field("defaultOn"), r.default_on);
}

void write_json(std::string& out, const AppInfo& r) {
    ObjectWriter object(out);
    write_text(object.field("keyword"), r.keyword);
    write_text(object.field("version"), r.version);
    write_bool(object.field("exiftoolOk"), r.exiftool_ok);
    write_bool(object.field("ffmpegOk"), r.ffmpeg_ok);
    write_text(object.field("exiftoolVersion"), r.exiftool_version);
    // Markers are written as nested objects into the same buffer, inside this object's braces.
    write_list(object.field("markers"), std::span<const MarkerDescriptor>(r.markers));
}

void write_json(std::string& out, const ProbeRecord& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_text(object.field("name"), r.name);
    write_uint(object.field("size"), r.size);
    write_text(object.field("fileType"), r.file_type);
    write_number(object.field("durationSec"), r.duration_sec);
    write_texts(object.field("subjects"), r.subjects);
    write_text(object.field("digitalSourceType"), r.digital_source_type);
    write_texts(object.field("markerIds"), r.marker_ids);
    write_text(object.field("category"), to_text(r.category));
    write_text(object.field("mediaKind"), to_text(r.media_kind));
    write_text(object.field("error"), r.error);
}

void write_json(std::string& out, const MarkResult& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_text(object.field("status"), to_text(r.status));
    write_text(object.field("outputPath"), r.output_path);
    write_texts(object.field("subjects"), r.subjects);
    write_texts(object.field("markerIds"), r.marker_ids);
    write_bool(object.field("remuxed"), r.remuxed);
    write_text(object.field("note"), r.note);
    write_text(object.field("error"), r.error);
}

void write_json(std::string& out, const UnmarkResult& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_text(object.field("status"), to_text(r.status));
    write_text(object.field("outputPath"), r.output_path);
    write_texts(object.field("removedMarkerIds"), r.removed_marker_ids);
    write_text(object.field("note"), r.note);
    write_text(object.field("error"), r.error);
}

void write_json(std::string& out, const KeywordGroup& r) {
    ObjectWriter object(out);
    write_text(object.field("source"), r.source);
    write_texts(object.field("values"), r.values);
}

void write_json(std::string& out, const TagEntry& r) {
    ObjectWriter object(out);
    write_text(object.field("group"), r.group);
    write_text(object.field("name"), r.name);
    write_text(object.field("value"), r.value);
}

void write_json(std::string& out, const InspectRecord& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_text(object.field("name"), r.name);
    write_uint(object.field("size"), r.size);
    write_text(object.field("fileType"), r.file_type);
    write_text(object.field("mediaKind"), to_text(r.media_kind));
    // Keyword groups and all tags nest as arrays of objects. tagCount is written as given and
    // isn't checked against allTags.
    write_list(object.field("keywordGroups"), std::span<const KeywordGroup>(r.keyword_groups));
    write_bool(object.field("hasMarkKeyword"), r.has_mark_keyword);
    write_uint(object.field("tagCount"), r.tag_count);
    write_list(object.field("allTags"), std::span<const TagEntry>(r.all_tags));
    write_text(object.field("error"), r.error);
}

void write_json(std::string& out, const TranscodeProbeRecord& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_text(object.field("name"), r.name);
    write_uint(object.field("size"), r.size);
    write_number(object.field("durationSec"), r.duration_sec);
    write_text(object.field("videoCodec"), r.video_codec);
    write_text(object.field("audioCodec"), r.audio_codec);
    write_text(object.field("error"), r.error);
}

void write_json(std::string& out, const TranscodeResult& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_text(object.field("status"), to_text(r.status));
    write_text(object.field("outputPath"), r.output_path);
    write_uint(object.field("outputSize"), r.output_size);
    write_text(object.field("sourceCodec"), r.source_codec);
    write_text(object.field("note"), r.note);
    write_text(object.field("error"), r.error);
}

void write_json(std::string& out, const MarkProgress& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_uint(object.field("index"), r.index);
    write_uint(object.field("total"), r.total);
    write_text(object.field("stage"), to_text(r.stage));
}

void write_json(std::string& out, const TranscodeProgress& r) {
    ObjectWriter object(out);
    write_text(object.field("path"), r.path);
    write_uint(object.field("index"), r.index);
    write_uint(object.field("total"), r.total);
    write_text(object.field("stage"), to_text(r.stage));
    // percent is optional, so progress without a known fraction writes null.
    write_number(object.field("percent"), r.percent);
}

// Reserve hints per record type: the inspect record's hint grows with its tag count, and the
// progress hints grow with the path length.
std::string to_json(const AppInfo& r) { return single(r, 1024); }
std::string to_json(const MarkerDescriptor& r) { return single(r, 512); }
std::string to_json(const ProbeRecord& r) { return single(r, 320); }
std::string to_json(const MarkResult& r) { return single(r, 320); }
std::string to_json(const UnmarkResult& r) { return single(r, 256); }
std::string to_json(const InspectRecord& r) { return single(r, 256 + 64 * r.all_tags.size()); }
std::string to_json(const TranscodeProbeRecord& r) { return single(r, 256); }
std::string to_json(const TranscodeResult& r) { return single(r, 256); }
std::string to_json(const MarkProgress& r) { return single(r, 128 + r.path.size()); }
std::string to_json(const TranscodeProgress& r) { return single(r, 128 + r.path.size()); }

std::string to_json(std::span<const ProbeRecord> r) { return batch(r, 320); }
std::string to_json(std::span<const MarkResult> r) { return batch(r, 320); }
std::string to_json(std::span<const UnmarkResult> r) { return batch(r, 256); }
std::string to_json(std::span<const InspectRecord> r) { return batch(r, 2048); }
std::string to_json(std::span<const TranscodeProbeRecord> r) { return batch(r, 256); }
std::string to_json(std::span<const TranscodeResult> r) { return batch(r, 256); }
std::string to_json(std::span<const MarkerDescriptor> r) { return batch(r, 512); }

}  // namespace nimbrel
