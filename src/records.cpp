/*
 * Turns result records into JSON text and turns JSON command arguments into option structs. On the
 * writing side, each `write_json` overload appends one record's fields in a fixed key order
 * straight onto a `std::string`, and `to_json` reserves an estimated size before writing one
 * record or a bracketed batch. Every text value passes through `write_json_string`, which checks
 * UTF-8 validity before escaping. On the reading side, input is parsed with nlohmann::json without
 * exceptions. Each failure comes back as `std::unexpected` with a message naming the command, the
 * argument and what was found instead.
 */
#include "records.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "paths.hpp"

namespace nimbrel {

// The `failed` case breaks out to the final return, so `failed` and any value matching no listed
// enumerator both yield "failed"; the other `to_text` overloads below follow the same pattern.
std::string_view to_text(MarkStatus value) {
    switch (value) {
        case MarkStatus::success: return "success";
        case MarkStatus::already_marked: return "already_marked";
        case MarkStatus::failed: break;
    }
    return "failed";
}

std::string_view to_text(UnmarkStatus value) {
    switch (value) {
        case UnmarkStatus::success: return "success";
        case UnmarkStatus::not_marked: return "not_marked";
        case UnmarkStatus::failed: break;
    }
    return "failed";
}

std::string_view to_text(TranscodeStatus value) {
    switch (value) {
        case TranscodeStatus::success: return "success";
        case TranscodeStatus::skipped: return "skipped";
        case TranscodeStatus::cancelled: return "cancelled";
        case TranscodeStatus::failed: break;
    }
    return "failed";
}

std::string_view to_text(MarkStage value) {
    switch (value) {
        case MarkStage::remuxing: return "remuxing";
        case MarkStage::writing: return "writing";
        case MarkStage::verifying: return "verifying";
        case MarkStage::done: return "done";
        case MarkStage::already_marked: return "already_marked";
        case MarkStage::not_marked: return "not_marked";
        case MarkStage::failed: break;
    }
    return "failed";
}

std::string_view to_text(TranscodeStage value) {
    switch (value) {
        case TranscodeStage::encoding: return "encoding";
        case TranscodeStage::done: return "done";
        case TranscodeStage::skipped: return "skipped";
        case TranscodeStage::cancelled: return "cancelled";
        case TranscodeStage::failed: break;
    }
    return "failed";
}

std::string_view to_text(Category value) {
    switch (value) {
        case Category::direct: return "direct";
        case Category::remux: return "remux";
        case Category::unsupported: break;
    }
    return "unsupported";
}

std::string_view to_text(MediaKind value) {
    switch (value) {
        case MediaKind::video: return "video";
        case MediaKind::image: return "image";
        case MediaKind::unknown: break;
    }
    return "unknown";
}

std::string_view to_text(MarkerField value) {
    // Any value other than `subject`, not only `digitalSourceType`, produces "digitalSourceType".
    return value == MarkerField::subject ? "subject" : "digitalSourceType";
}

// Maps a finished operation's status to the stage reported in progress events, e.g.
// `MarkStatus::success` gives `MarkStage::done`; unmatched values fall through to `failed`.
MarkStage end_stage(MarkStatus status) {
    switch (status) {
        case MarkStatus::success: return MarkStage::done;
        case MarkStatus::already_marked: return MarkStage::already_marked;
        case MarkStatus::failed: break;
    }
    return MarkStage::failed;
}

// The unmark outcome reuses `MarkStage`, with `not_marked` having its own stage instead of `done`.
MarkStage end_stage(UnmarkStatus status) {
    switch (status) {
        case UnmarkStatus::success: return MarkStage::done;
        case UnmarkStatus::not_marked: return MarkStage::not_marked;
        case UnmarkStatus::failed: break;
    }
    return MarkStage::failed;
}

TranscodeStage end_stage(TranscodeStatus status) {
    switch (status) {
        case TranscodeStatus::success: return TranscodeStage::done;
        case TranscodeStatus::skipped: return TranscodeStage::skipped;
        case TranscodeStatus::cancelled: return TranscodeStage::cancelled;
        case TranscodeStatus::failed: break;
    }
    return TranscodeStage::failed;
}

// --- Writer --------------------------------------------------------------------------------

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void write_valid_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Printable bytes other than quote and backslash stay in the pending run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flush the pending run before writing the escape, so output order matches input order.
        out.append(text.substr(run, i - run));
        // The escaped byte itself is excluded from the next run.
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
    // Appends the tail after the last escaped byte, or the whole text when nothing needed
    // escaping.
    out.append(text.substr(run));
    out.push_back('"');
}

void key(std::string& out, std::string_view name) {
    // Keys are our own ASCII names: no escaping needed.
    out.push_back('"');
    out.append(name);
    out.append("\":");
}

// 24 bytes exceeds the 20 digits of the largest `uint64_t`, so `to_chars` cannot run out of room
// here.
void write_uint(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

// The `const std::string&` overload gives `std::string` arguments an exact match. Otherwise they
// would be ambiguous between the `string_view` and `optional<std::string>` overloads, which both
// need a user-defined conversion.
void write_text(std::string& out, std::string_view value) { write_json_string(out, value); }
void write_text(std::string& out, const std::string& value) { write_json_string(out, value); }

// An empty optional becomes JSON null, which readers can tell apart from an empty string.
void write_text(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        write_json_string(out, *value);
    } else {
        out.append("null");
    }
}

// Commas go only between elements, so an empty vector gives "[]".
void write_texts(std::string& out, const std::vector<std::string>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        write_json_string(out, values[i]);
    }
    out.push_back(']');
}

// Writes a JSON array by calling the `write_json` overload for `Record` on each element. It serves
// both nested lists inside records and the top-level batch output.
template <class Record>
void write_list(std::string& out, std::span<const Record> records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out.push_back(',');
        write_json(out, records[i]);
    }
    out.push_back(']');
}

// Non-finite values (NaN, infinities) become null because JSON has no literal for them. Zero and
// magnitudes in [plain_low, plain_high) use fixed notation; anything else uses the shortest
// round-trip form, which may carry an exponent. For example, 12.0 in fixed form prints "12" and
// then gets ".0", while 1e20 prints "1e+20" and is left alone.
template <class Number>
void write_number(std::string& out, Number value, double plain_low, double plain_high) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Fixed notation is bounded by the plain range because fixed output of a large double such as
    // 1e300 would need over 300 characters, far past this buffer.
    char buffer[64];
    const double magnitude = std::fabs(static_cast<double>(value));
    // Plain decimals for the ranges durations and percentages live in; exponent form beyond.
    const bool plain = magnitude == 0 || (magnitude >= plain_low && magnitude < plain_high);
    auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                           : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out.append(digits);
    // Forces a decimal point on integral-looking output so the value always reads back as a
    // floating-point number.
    if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

// `reserve` is only a capacity hint; the string still grows if the record is larger.
template <class Record>
std::string single(const Record& record, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    write_json(out, record);
    return out;
}

// Reserves 2 bytes for the brackets plus a per-record estimate.
template <class Record>
std::string batch(std::span<const Record> records, std::size_t per_record) {
    std::string out;
    out.reserve(2 + records.size() * per_record);
    write_list(out, records);
    return out;
}

}  // namespace

// Text failing the UTF-8 check goes through `as_text`, and that result is escaped instead.
// `write_valid_string` only ever receives the original text once it has passed validation.
void write_json_string(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) {
        write_valid_string(out, text);
    } else {
        write_valid_string(out, as_text(text));
    }
}

// `double` and `float` share the plain-decimal range [1e-6, 1e16).
void write_json_number(std::string& out, double value) { write_number(out, value, 1e-6, 1e16); }
void write_json_number(std::string& out, float value) { write_number(out, value, 1e-6, 1e16); }

// Shared field writers keep the "size" and "durationSec" keys identical across every record that
// carries them; a missing duration is written as null.
void write_size_field(std::string& out, std::uint64_t size) {
    key(out, "size");
    write_uint(out, size);
}

void write_duration_field(std::string& out, std::optional<double> seconds) {
    key(out, "durationSec");
    if (seconds) {
        write_json_number(out, *seconds);
    } else {
        out.append("null");
    }
}

// Each line chains key, value and separator with the comma operator. The last field has no
// trailing comma, so a new field must be added before it or the separator moved.
void write_json(std::string& out, const MarkerDescriptor& r) {
    out.push_back('{');
    key(out, "id"), write_text(out, r.id), out.push_back(',');
    key(out, "field"), write_text(out, to_text(r.field)), out.push_back(',');
    key(out, "value"), write_text(out, r.value), out.push_back(',');
    key(out, "label"), write_text(out, r.label), out.push_back(',');
    key(out, "description"), write_text(out, r.description), out.push_back(',');
    key(out, "defaultOn"), write_bool(out, r.default_on);
    out.push_back('}');
}

// The markers are embedded as a nested array through `write_list`.
void write_json(std::string& out, const AppInfo& r) {
    out.push_back('{');
    key(out, "keyword"), write_text(out, r.keyword), out.push_back(',');
    key(out, "version"), write_text(out, r.version), out.push_back(',');
    key(out, "exiftoolOk"), write_bool(out, r.exiftool_ok), out.push_back(',');
    key(out, "ffmpegOk"), write_bool(out, r.ffmpeg_ok), out.push_back(',');
    key(out, "exiftoolVersion"), write_text(out, r.exiftool_version), out.push_back(',');
    key(out, "markers"), write_list(out, std::span<const MarkerDescriptor>(r.markers));
    out.push_back('}');
}

// Enum fields are written through `to_text`, so they appear as lowercase names rather than
// numbers.
void write_json(std::string& out, const ProbeRecord& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "name"), write_text(out, r.name), out.push_back(',');
    write_size_field(out, r.size), out.push_back(',');
    key(out, "fileType"), write_text(out, r.file_type), out.push_back(',');
    write_duration_field(out, r.duration_sec), out.push_back(',');
    key(out, "subjects"), write_texts(out, r.subjects), out.push_back(',');
    key(out, "digitalSourceType"), write_text(out, r.digital_source_type), out.push_back(',');
    key(out, "markerIds"), write_texts(out, r.marker_ids), out.push_back(',');
    key(out, "category"), write_text(out, to_text(r.category)), out.push_back(',');
    key(out, "mediaKind"), write_text(out, to_text(r.media_kind)), out.push_back(',');
    key(out, "error"), write_text(out, r.error);
    out.push_back('}');
}

void write_json(std::string& out, const MarkResult& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "status"), write_text(out, to_text(r.status)), out.push_back(',');
    key(out, "outputPath"), write_text(out, r.output_path), out.push_back(',');
    key(out, "subjects"), write_texts(out, r.subjects), out.push_back(',');
    key(out, "markerIds"), write_texts(out, r.marker_ids), out.push_back(',');
    key(out, "remuxed"), write_bool(out, r.remuxed), out.push_back(',');
    key(out, "note"), write_text(out, r.note), out.push_back(',');
    key(out, "error"), write_text(out, r.error);
    out.push_back('}');
}

void write_json(std::string& out, const UnmarkResult& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "status"), write_text(out, to_text(r.status)), out.push_back(',');
    key(out, "outputPath"), write_text(out, r.output_path), out.push_back(',');
    key(out, "removedMarkerIds"), write_texts(out, r.removed_marker_ids), out.push_back(',');
    key(out, "note"), write_text(out, r.note), out.push_back(',');
    key(out, "error"), write_text(out, r.error);
    out.push_back('}');
}

void write_json(std::string& out, const KeywordGroup& r) {
    out.push_back('{');
    key(out, "source"), write_text(out, r.source), out.push_back(',');
    key(out, "values"), write_texts(out, r.values);
    out.push_back('}');
}

void write_json(std::string& out, const TagEntry& r) {
    out.push_back('{');
    key(out, "group"), write_text(out, r.group), out.push_back(',');
    key(out, "name"), write_text(out, r.name), out.push_back(',');
    key(out, "value"), write_text(out, r.value);
    out.push_back('}');
}

// "tagCount" comes from `tag_count` itself and is not computed from the length of `all_tags`.
void write_json(std::string& out, const InspectRecord& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "name"), write_text(out, r.name), out.push_back(',');
    write_size_field(out, r.size), out.push_back(',');
    key(out, "fileType"), write_text(out, r.file_type), out.push_back(',');
    key(out, "mediaKind"), write_text(out, to_text(r.media_kind)), out.push_back(',');
    key(out, "keywordGroups"), write_list(out, std::span<const KeywordGroup>(r.keyword_groups)),
        out.push_back(',');
    key(out, "hasMarkKeyword"), write_bool(out, r.has_mark_keyword), out.push_back(',');
    key(out, "tagCount"), write_uint(out, r.tag_count), out.push_back(',');
    key(out, "allTags"), write_list(out, std::span<const TagEntry>(r.all_tags)), out.push_back(',');
    key(out, "error"), write_text(out, r.error);
    out.push_back('}');
}

void write_json(std::string& out, const TranscodeProbeRecord& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "name"), write_text(out, r.name), out.push_back(',');
    write_size_field(out, r.size), out.push_back(',');
    write_duration_field(out, r.duration_sec), out.push_back(',');
    key(out, "videoCodec"), write_text(out, r.video_codec), out.push_back(',');
    key(out, "audioCodec"), write_text(out, r.audio_codec), out.push_back(',');
    key(out, "error"), write_text(out, r.error);
    out.push_back('}');
}

void write_json(std::string& out, const TranscodeResult& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "status"), write_text(out, to_text(r.status)), out.push_back(',');
    key(out, "outputPath"), write_text(out, r.output_path), out.push_back(',');
    // `write_uint` takes no optional, so the absent case is spelled out inline as null.
    key(out, "outputSize");
    if (r.output_size) {
        write_uint(out, *r.output_size);
    } else {
        out.append("null");
    }
    out.push_back(',');
    key(out, "sourceCodec"), write_text(out, r.source_codec), out.push_back(',');
    key(out, "note"), write_text(out, r.note), out.push_back(',');
    key(out, "error"), write_text(out, r.error);
    out.push_back('}');
}

void write_json(std::string& out, const MarkProgress& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "index"), write_uint(out, r.index), out.push_back(',');
    key(out, "total"), write_uint(out, r.total), out.push_back(',');
    key(out, "stage"), write_text(out, to_text(r.stage));
    out.push_back('}');
}

void write_json(std::string& out, const TranscodeProgress& r) {
    out.push_back('{');
    key(out, "path"), write_text(out, r.path), out.push_back(',');
    key(out, "index"), write_uint(out, r.index), out.push_back(',');
    key(out, "total"), write_uint(out, r.total), out.push_back(',');
    key(out, "stage"), write_text(out, to_text(r.stage)), out.push_back(',');
    // An absent percentage is written as null rather than omitted, so the key is always present.
    key(out, "percent");
    if (r.percent) {
        write_json_number(out, *r.percent);
    } else {
        out.append("null");
    }
    out.push_back('}');
}

// Reserve sizes are estimates. `InspectRecord` scales with its tag count, e.g. 10 tags reserve 256
// + 640 = 896 bytes, and the progress records add the path length.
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

// Batches are written as a JSON array; for example, 3 `ProbeRecord`s reserve 2 + 3 × 320 = 962
// bytes.
std::string to_json(std::span<const ProbeRecord> r) { return batch(r, 320); }
std::string to_json(std::span<const MarkResult> r) { return batch(r, 320); }
std::string to_json(std::span<const UnmarkResult> r) { return batch(r, 256); }
std::string to_json(std::span<const InspectRecord> r) { return batch(r, 2048); }
std::string to_json(std::span<const TranscodeProbeRecord> r) { return batch(r, 256); }
std::string to_json(std::span<const TranscodeResult> r) { return batch(r, 256); }
std::string to_json(std::span<const MarkerDescriptor> r) { return batch(r, 512); }

// --- Argument decoding -----------------------------------------------------------------------

namespace {

using nlohmann::json;

// Describes an offending value for error messages. Numbers and strings include their dumped JSON
// text, and arrays give their length with singular or plural, e.g. [1,2] gives "found an array of
// 2 elements". Objects are not detailed, and any other type, such as a discarded or binary value,
// hits the default.
std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "found null";
        case json::value_t::boolean: return value.get<bool>() ? "found the boolean true" : "found the boolean false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "found the number " + value.dump();
        case json::value_t::string: return "found the string " + value.dump();
        case json::value_t::array:
            return value.empty() ? "found an empty array" : "found an array of " + std::to_string(value.size()) +
                                                              (value.size() == 1 ? " element" : " elements");
        case json::value_t::object: return "found an object";
        default: return "found an unreadable value";
    }
}

// Produces, e.g., "command mark_videos: argument `paths` has the wrong shape: " followed by the
// inner fault text.
std::string wrong_shape(std::string_view command, std::string_view key, std::string_view fault) {
    return "command " + std::string(command) + ": argument `" + std::string(key) + "` has the wrong shape: " +
           std::string(fault);
}

std::string missing(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + ": missing required argument `" + std::string(key) + "`";
}

// Empty or whitespace-only input counts as an empty object, so commands see missing arguments
// instead of a parse error. Passing false for `allow_exceptions` makes the parser return a
// discarded value instead of throwing. The top level must be an object.
std::expected<json, std::string> parse_request(std::string_view command, std::string_view args_json) {
    if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
        return std::unexpected("command " + std::string(command) + ": the arguments are not valid JSON");
    }
    if (!args.is_object()) {
        return std::unexpected("command " + std::string(command) + ": the arguments are not a JSON object, " +
                               found(args));
    }
    return args;
}

// Stops at the first non-string element and reports its index, e.g. ["a", 3] gives "expected a
// string at index 1, found the number 3". An empty array is accepted.
std::expected<std::vector<std::string>, std::string> read_strings(const json& value) {
    if (!value.is_array()) return std::unexpected("expected a sequence of strings, " + found(value));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) {
            return std::unexpected("expected a string at index " + std::to_string(i) + ", " + found(value[i]));
        }
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

// A missing key and a wrongly typed value produce different messages; an empty list of paths
// passes.
std::expected<std::vector<std::string>, std::string> paths_of(std::string_view command, const json& args) {
    auto it = args.find("paths");
    if (it == args.end()) return std::unexpected(missing(command, "paths"));
    auto paths = read_strings(*it);
    if (!paths) return std::unexpected(wrong_shape(command, "paths", paths.error()));
    return paths;
}

// The message names MarkOptions because `mark_options_of` is the only caller in this file.
std::expected<bool, std::string> read_flag(const json& value, std::string_view field) {
    if (!value.is_boolean()) {
        return std::unexpected("field `" + std::string(field) + "` of struct MarkOptions: expected a boolean, " +
                               found(value));
    }
    return value.get<bool>();
}

// Null means no marker selection and yields an empty optional, which differs from an empty array,
// which yields an empty list.
std::expected<std::optional<std::vector<std::string>>, std::string> read_marker_ids(const json& value) {
    if (value.is_null()) return std::optional<std::vector<std::string>>();
    auto ids = read_strings(value);
    if (!ids) return std::unexpected("field `markerIds` of struct MarkOptions: " + ids.error() + " or null");
    return std::optional<std::vector<std::string>>(std::move(*ids));
}

// Accepts null, an object with optional named fields, or a positional array of up to 4 elements:
// the three flags in `fields` order, then markerIds. Missing flags keep the `MarkOptions`
// defaults, and unknown object keys are ignored. For example, [true] sets only remuxUnsupported,
// while [true,false,false,null] sets all three flags and leaves markerIds empty.
std::expected<std::optional<MarkOptions>, std::string> mark_options_of(const json& value) {
    // `fields` and `flags` must stay in the same order, since index i pairs a name with its
    // member.
    static constexpr const char* fields[] = {"remuxUnsupported", "overwriteSource", "renameOverwrite"};
    MarkOptions options;
    bool* flags[] = {&options.remux_unsupported, &options.overwrite_source, &options.rename_overwrite};
    // Null returns no options at all, letting callers tell "not given" from "given with defaults".
    if (value.is_null()) return std::optional<MarkOptions>();
    if (value.is_object()) {
        for (std::size_t i = 0; i < 3; ++i) {
            auto it = value.find(fields[i]);
            if (it == value.end()) continue;
            auto flag = read_flag(*it, fields[i]);
            if (!flag) return std::unexpected(flag.error());
            *flags[i] = *flag;
        }
        if (auto it = value.find("markerIds"); it != value.end()) {
            auto ids = read_marker_ids(*it);
            if (!ids) return std::unexpected(ids.error());
            options.marker_ids = std::move(*ids);
        }
        return options;
    }
    if (value.is_array()) {
        if (value.size() > 4) {
            return std::unexpected("expected struct MarkOptions with at most 4 elements, " + found(value));
        }
        // The `i < 3` bound stops a fourth element from being read as a flag; it is handled as
        // markerIds below.
        for (std::size_t i = 0; i < value.size() && i < 3; ++i) {
            auto flag = read_flag(value[i], fields[i]);
            if (!flag) return std::unexpected(flag.error());
            *flags[i] = *flag;
        }
        if (value.size() == 4) {
            auto ids = read_marker_ids(value[3]);
            if (!ids) return std::unexpected(ids.error());
            options.marker_ids = std::move(*ids);
        }
        return options;
    }
    // Strings, numbers and booleans are rejected outright.
    return std::unexpected("expected struct MarkOptions, " + found(value));
}

// Null gives an empty optional; the message names TranscodeOptions because both callers belong to
// it.
std::expected<std::optional<std::string>, std::string> read_optional_text(const json& value, std::string_view field) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) {
        return std::unexpected("field `" + std::string(field) +
                               "` of struct TranscodeOptions: expected a string or null, " + found(value));
    }
    return std::optional<std::string>(value.get<std::string>());
}

// Both shapes first record pointers into `value` for the fields that were supplied, and the checks
// below then run once for either shape. An object must contain targetCodec; an array takes 1 to 3
// positional elements: targetCodec, quality, speed. Absent quality or speed leave the defaults in
// `options`.
std::expected<TranscodeOptions, std::string> transcode_options_of(const json& value) {
    TranscodeOptions options;
    const json* target = nullptr;
    const json* quality = nullptr;
    const json* speed = nullptr;
    if (value.is_object()) {
        auto it = value.find("targetCodec");
        if (it == value.end()) return std::unexpected(std::string("missing field `targetCodec` of struct TranscodeOptions"));
        target = &*it;
        if (auto q = value.find("quality"); q != value.end()) quality = &*q;
        if (auto s = value.find("speed"); s != value.end()) speed = &*s;
    } else if (value.is_array()) {
        if (value.empty()) return std::unexpected("expected struct TranscodeOptions with 3 elements, " + found(value));
        if (value.size() > 3) {
            return std::unexpected("expected struct TranscodeOptions with at most 3 elements, " + found(value));
        }
        target = &value[0];
        if (value.size() > 1) quality = &value[1];
        if (value.size() > 2) speed = &value[2];
    } else {
        return std::unexpected("expected struct TranscodeOptions, " + found(value));
    }
    // Checked after the shape branches so object and array inputs get the same message.
    if (!target->is_string()) {
        return std::unexpected("field `targetCodec` of struct TranscodeOptions: expected a string, " + found(*target));
    }
    options.target_codec = target->get<std::string>();
    if (quality) {
        auto q = read_optional_text(*quality, "quality");
        if (!q) return std::unexpected(q.error());
        options.quality = std::move(*q);
    }
    if (speed) {
        auto s = read_optional_text(*speed, "speed");
        if (!s) return std::unexpected(s.error());
        options.speed = std::move(*s);
    }
    return options;
}

// Unlike `parse_request`, any JSON type is accepted and empty input is not special-cased, so it
// fails as invalid JSON.
std::expected<json, std::string> parse_value(std::string_view value_json) {
    json value = json::parse(value_json, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("the value is not valid JSON"));
    return value;
}

}  // namespace

// For commands whose only argument is `paths`; other keys in the object are ignored.
std::expected<std::vector<std::string>, std::string> decode_paths_arg(std::string_view command,
                                                                      std::string_view args_json) {
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    return paths_of(command, *args);
}

// Requires one string under `key_name`; any other type is reported as a wrong shape.
std::expected<std::string, std::string> decode_text_arg(std::string_view command, std::string_view args_json,
                                                        std::string_view key_name) {
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    auto it = args->find(key_name);
    if (it == args->end()) return std::unexpected(missing(command, key_name));
    if (!it->is_string()) return std::unexpected(wrong_shape(command, key_name, "expected a string, " + found(*it)));
    return it->get<std::string>();
}

// `paths` is required and `options` is optional; an absent key and an explicit null both leave
// `options` as `std::nullopt`.
std::expected<MarkVideosArgs, std::string> decode_mark_videos_args(std::string_view args_json) {
    constexpr std::string_view command = "mark_videos";
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    auto paths = paths_of(command, *args);
    if (!paths) return std::unexpected(std::move(paths.error()));
    MarkVideosArgs out{.paths = std::move(*paths), .options = std::nullopt};
    if (auto it = args->find("options"); it != args->end()) {
        auto options = mark_options_of(*it);
        if (!options) return std::unexpected(wrong_shape(command, "options", options.error()));
        out.options = std::move(*options);
    }
    return out;
}

// Unlike mark_videos, `options` is required here, and an absent key is reported as missing.
std::expected<TranscodeVideosArgs, std::string> decode_transcode_videos_args(std::string_view args_json) {
    constexpr std::string_view command = "transcode_videos";
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    auto paths = paths_of(command, *args);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto it = args->find("options");
    if (it == args->end()) return std::unexpected(missing(command, "options"));
    auto options = transcode_options_of(*it);
    if (!options) return std::unexpected(wrong_shape(command, "options", options.error()));
    return TranscodeVideosArgs{.paths = std::move(*paths), .options = std::move(*options)};
}

// Decodes a bare options value rather than an arguments object, so error messages carry no command
// prefix.
std::expected<std::optional<MarkOptions>, std::string> decode_mark_options(std::string_view value_json) {
    auto value = parse_value(value_json);
    if (!value) return std::unexpected(std::move(value.error()));
    return mark_options_of(*value);
}

std::expected<TranscodeOptions, std::string> decode_transcode_options(std::string_view value_json) {
    auto value = parse_value(value_json);
    if (!value) return std::unexpected(std::move(value.error()));
    return transcode_options_of(*value);
}

}  // namespace nimbrel
