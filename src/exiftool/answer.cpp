/*
 * Reads ExifTool's JSON output and matches its objects to a list of paths. read_exiftool_answer
 * checks and spells each path, runs ExifTool once on the spellings, and hands its standard output
 * to exiftool_answer. exiftool_answer trims that output, reads it through read_exiftool_json and
 * builds an ExifToolAnswer. The answer keeps the parsed output on the heap and, for each listed
 * path, a pointer into it found by the path_key of the checked spelling, beside the error to give
 * when there is no object. read_exiftool_json reads a second time only when a number is out of
 * range, using quote_overflowing_numbers' text.
 */
#include "exiftool/answer.hpp"

#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "core/json_input.hpp"
#include "core/paths.hpp"
#include "exiftool/run.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Compact JSON of a value that is not a text, as ExifTool's own list element would read.
std::string compact_json(const nlohmann::json& value) {
    // An indent of -1 keeps the dump on one line, and error_handler_t::replace puts U+FFFD for
    // invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool starts_number(char c) { return c == '-' || is_ascii_digit(c); }
// Bytes after the first that may still belong to one number token; whether the token is a usable
// number is left to parse_decimal.
bool in_number(char c) { return is_ascii_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// The text with every number that overflows a double put in quotes, strings left as they are.
std::string quote_overflowing_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool in_string = false;
    // Outside strings it walks byte by byte; inside a string it copies every byte as it is, so
    // "-1e999" inside quotes is never touched.
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (in_string) {
            out += c;
            // A backslash copies the escaped byte with it, so \" inside a string does not end the
            // string.
            if (c == '\\' && i + 1 < text.size()) out += text[++i];
            else if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
            ++i;
            continue;
        }
        if (!starts_number(c)) {
            out += c;
            ++i;
            continue;
        }
        // Takes the longest run of number bytes. In {"A":9e999} the token is 9e999, which
        // parse_decimal gives as infinity, so the output reads {"A":"9e999"}, while 12.5 is copied
        // unchanged.
        std::size_t end = i + 1;
        while (end < text.size() && in_number(text[end])) ++end;
        std::string_view token = text.substr(i, end - i);
        auto value = parse_decimal(token);
        if (value && std::isinf(*value)) {
            out += '"';
            out += token;
            out += '"';
        } else {
            out += token;
        }
        i = end;
    }
    return out;
}

// The objects of ExifTool's output by the path_key of their "SourceFile". Points into `output`.
std::unordered_map<std::string, const nlohmann::json*> index_by_source_file(const nlohmann::json& output) {
    std::unordered_map<std::string, const nlohmann::json*> index;
    index.reserve(output.size());
    for (const auto& element : output) {
        if (!element.is_object()) continue;
        auto source = element.find("SourceFile");
        if (source == element.end() || !source->is_string()) continue;
        // insert_or_assign lets a later element with the same key replace an earlier one, so a
        // path listed twice keeps its last object.
        index.insert_or_assign(platform::path_key(source->get_ref<const std::string&>()), &element);
    }
    return index;
}

// ExifTool echoes the spelling it was given, which is check_arg_path's: that spelling is keyed.
std::string source_file_key(std::string_view path) {
    auto spelled = check_arg_path(path);
    // When the check refuses the path, the path as written is keyed instead.
    return platform::path_key(spelled ? std::string_view(*spelled) : path);
}

}  // namespace

Result<nlohmann::json> read_exiftool_json(std::string_view text) {
    auto read = read_json(text);
    // Only a number beyond a double's range: read again with such numbers as texts.
    if (!read && read.error().kind == JsonFault::Kind::out_of_range) read = read_json(quote_overflowing_numbers(text));
    if (!read) return failure(std::move(read.error().message));
    return std::move(*read);
}

// objects_ and missing_ get one entry per path, in order, so file(i) reads both at i. The index
// points into *output_, and the unique_ptr keeps that object at one address when the answer moves.
ExifToolAnswer::ExifToolAnswer(nlohmann::json output, std::span<const std::string> paths)
    : output_(std::make_unique<nlohmann::json>(std::move(output))) {
    const auto index = index_by_source_file(*output_);
    objects_.reserve(paths.size());
    missing_.reserve(paths.size());
    for (const auto& path : paths) {
        // A name that isn't UTF-8 was never given to ExifTool: its text says why.
        auto unnamed = name_encoding_error(path);
        auto found = unnamed ? index.end() : index.find(source_file_key(path));
        objects_.push_back(found == index.end() ? nullptr : found->second);
        // Every path gets an error whether or not it was found; file returns the error only when
        // the object is null.
        missing_.push_back(unnamed ? std::move(*unnamed) : Error::failed(std::string(UNREADABLE_FILE_TEXT)));
    }
}

ExifToolAnswer::ExifToolAnswer(ExifToolAnswer&&) noexcept = default;
ExifToolAnswer& ExifToolAnswer::operator=(ExifToolAnswer&&) noexcept = default;
ExifToolAnswer::~ExifToolAnswer() = default;

Result<const nlohmann::json*> ExifToolAnswer::file(std::size_t index) const {
    // at throws std::out_of_range for an index past the list.
    if (const nlohmann::json* object = objects_.at(index)) return object;
    return std::unexpected(missing_.at(index));
}

Result<ExifToolAnswer> exiftool_answer(std::span<const std::string> paths,
                                       std::string_view stdout_text, NotArrayText not_array) {
    nlohmann::json output = nlohmann::json::array();
    const std::string text = platform::trim(stdout_text);
    // Output that is empty after trimming keeps the empty array, so every path gets its missing
    // error instead of a parse failure.
    if (!text.empty()) {
        auto read = read_exiftool_json(text);
        if (!read) return std::unexpected(std::move(read.error()).prefixed("解析 exiftool 输出失败: "));
        output = std::move(*read);
        if (!output.is_array()) {
            std::string text = "解析 exiftool 输出失败: " + std::string(not_array.text);
            // type_name gives nlohmann's name for the type found, such as "object" or "string".
            if (not_array.names_type) text += output.type_name();
            return failure(std::move(text));
        }
    }
    return ExifToolAnswer(std::move(output), paths);
}

Result<ExifToolAnswer> read_exiftool_answer(
    const std::string& exiftool, std::span<const std::string> paths,
    std::vector<std::string> (*arguments)(std::span<const std::string> paths), NotArrayText not_array) {
    std::vector<std::string> spelled;
    spelled.reserve(paths.size());
    for (const auto& path : paths) {
        // Its answer says what is wrong with its name; ExifTool never sees it.
        if (name_encoding_error(path)) continue;
        // The first refused path ends the call before ExifTool starts, and the paths after it are
        // not checked.
        auto checked = check_arg_path(path);
        if (!checked) return std::unexpected(std::move(checked.error()));
        spelled.push_back(std::move(*checked));
    }
    // With no path left, ExifTool isn't run, and the empty answer gives each path its missing
    // error.
    if (spelled.empty()) return ExifToolAnswer(nlohmann::json::array(), paths);
    auto run = run_exiftool(exiftool, arguments(spelled));
    if (!run) return std::unexpected(std::move(run.error()));
    // The answer is matched against all of `paths`, including the ones left out of the run.
    return exiftool_answer(paths, run->stdout_text, not_array);
}

// A string gives one text and a number gives its compact JSON (42 gives "42"). An array gives one
// text per item, with non-string items as compact JSON (true gives "true"). A non-object, a
// missing member or any other type gives an empty list.
std::vector<std::string> subjects_of(const nlohmann::json& element) {
    if (!element.is_object()) return {};
    auto it = element.find("Subject");
    if (it == element.end()) return {};
    const auto& subject = *it;
    if (subject.is_string()) return {subject.get<std::string>()};
    if (subject.is_number()) return {compact_json(subject)};
    if (!subject.is_array()) return {};
    std::vector<std::string> out;
    out.reserve(subject.size());
    for (const auto& item : subject) out.push_back(item.is_string() ? item.get<std::string>() : compact_json(item));
    return out;
}

}  // namespace nimbrel
