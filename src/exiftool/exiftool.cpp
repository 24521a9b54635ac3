/*
 * Runs ExifTool through a private argument file and builds the option lists and answer readers
 * around it. run_exiftool takes a fresh number from the shared atomic counter and writes the fixed
 * head plus one argument per line into a new file in the private temporary folder. It then runs
 * the program with "-@" on that file and removes the file after the run whatever the outcome.
 * read_exiftool_answer and read_marks run it with lists such as probe_args' or read_back_args' and
 * read its standard output through read_exiftool_json, and ExifToolAnswer matches the parsed
 * objects to the listed paths. output_file_arg escapes "%" codes in a name that follows "-o".
 */
#include "exiftool/exiftool.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "core/json_input.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/leftovers.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

// Numbers the argument files of this process; never reset, so no two runs share a name.
std::atomic<std::uint64_t> argument_file_counter{0};

// Fixed head of every argument file: file names are UTF-8, and files over 2 GiB are read.
constexpr std::string_view argument_file_head = "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n";

// The exact size is the head plus each argument and its newline. For {"-j", "a.jpg"} the content
// is the head followed by "-j\na.jpg\n", one argument per line as "-@" reads them.
std::string argument_file_content(std::span<const std::string> args) {
    std::size_t size = argument_file_head.size();
    for (const auto& arg : args) size += arg.size() + 1;
    std::string content;
    content.reserve(size);
    content += argument_file_head;
    for (const auto& arg : args) {
        content += arg;
        content += '\n';
    }
    return content;
}

// A failed removal is only reported, as one line on standard error with the path in lossy UTF-8;
// the caller's result is kept either way.
void remove_argument_file(const std::string& path) {
    auto removed = platform::remove_file(path);
    if (!removed) {
        std::string line =
            "[nimbrel] 清理参数文件失败 " + platform::lossy_utf8(path) + ": " + removed.error().message + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

// Compact JSON of a value that is not a text, as ExifTool's own list element would read.
std::string compact_json(const nlohmann::json& value) {
    // An indent of -1 keeps the dump on one line, and replace puts U+FFFD for invalid UTF-8
    // instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the "%" code that ExifTool would read at `at` ("%" [-+] digits [.:] digits
// [modifier] code letter), or 0 when none starts there.
std::size_t percent_code_at(std::string_view text, std::size_t at, std::string_view modifiers,
                            std::string_view codes) {
    // Returns 0 unless `at` holds a "%".
    if (at >= text.size() || text[at] != '%') return 0;
    std::size_t i = at + 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i < text.size() && (text[i] == '.' || text[i] == ':')) ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    // A modifier counts only when a code letter follows it. With modifiers "lun" and codes "cC",
    // "%3.2lc" gives 6 at its "%", "%c" gives 2, and "%off" gives 0.
    if (i + 1 < text.size() && modifiers.find(text[i]) != std::string_view::npos &&
        codes.find(text[i + 1]) != std::string_view::npos)
        return i + 2 - at;
    if (i < text.size() && codes.find(text[i]) != std::string_view::npos) return i + 1 - at;
    return 0;
}

bool starts_number(char c) { return c == '-' || is_ascii_digit(c); }
// Bytes after the first that may still belong to one number token; parse_decimal decides its
// value.
bool in_number(char c) { return is_ascii_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// The text with every number that overflows a double put in quotes, strings left as they are.
std::string quote_overflowing_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool in_string = false;
    // Strings are copied whole, so digits in a key or a text value are never quoted again.
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (in_string) {
            out += c;
            // A backslash carries the escaped byte with it, so \" does not end the string.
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
        // Takes the longest run of number bytes. In {"A":9e999} the token 9e999 parses to infinity
        // and is written as "9e999", while 12.5 is copied unchanged.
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
        // A later element with the same key replaces an earlier one, so a duplicated path keeps
        // its last object; non-objects and elements without a string "SourceFile" are skipped.
        index.insert_or_assign(platform::path_key(source->get_ref<const std::string&>()), &element);
    }
    return index;
}

// ExifTool echoes the spelling it was given, which is check_arg_path's: that spelling is keyed.
std::string source_file_key(std::string_view path) {
    auto spelled = check_arg_path(path);
    // When the check refuses the path, the path as written is keyed.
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

// objects_ and missing_ get one entry per path, in order, so file(i) reads both at i. The pointers
// stay valid across moves because output_ lives behind a unique_ptr.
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
        missing_.push_back(unnamed.value_or(UNREADABLE_FILE_TEXT));
    }
}

ExifToolAnswer::ExifToolAnswer(ExifToolAnswer&&) noexcept = default;
ExifToolAnswer& ExifToolAnswer::operator=(ExifToolAnswer&&) noexcept = default;
ExifToolAnswer::~ExifToolAnswer() = default;

Result<const nlohmann::json*> ExifToolAnswer::file(std::size_t index) const {
    if (const nlohmann::json* object = objects_.at(index)) return object;
    // The stored text is copied into the failure; at throws std::out_of_range past the list.
    return failure(std::string(missing_.at(index)));
}

Result<ExifToolAnswer> exiftool_answer(std::span<const std::string> paths,
                                       std::string_view stdout_text, NotArrayText not_array) {
    nlohmann::json output = nlohmann::json::array();
    const std::string text = platform::trim(stdout_text);
    // Empty trimmed output keeps the empty array, so every path gets its missing text.
    if (!text.empty()) {
        auto read = read_exiftool_json(text);
        if (!read) return std::unexpected(std::move(read.error()).prefixed("解析 exiftool 输出失败: "));
        output = std::move(*read);
        if (!output.is_array()) return failure("解析 exiftool 输出失败: " + not_array(output));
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
        auto checked = check_arg_path(path);
        // The first refused path ends the call before ExifTool starts.
        if (!checked) return std::unexpected(std::move(checked.error()));
        spelled.push_back(std::move(*checked));
    }
    // No path is left to run, so each path gets its missing text without ExifTool being started.
    if (spelled.empty()) return ExifToolAnswer(nlohmann::json::array(), paths);
    auto run = run_exiftool(exiftool, arguments(spelled));
    if (!run) return std::unexpected(std::move(run.error()));
    // The answer is matched against all of `paths`, including the ones left out of the run.
    return exiftool_answer(paths, run->stdout_text, not_array);
}

std::string output_file_arg(std::string_view path) {
    // A name without "%" is returned unchanged.
    if (path.find('%') == std::string_view::npos) return std::string(path);
    // Two passes read the name: first the file-name codes (%d %f %e ...), then the copy-number
    // codes (%c %C). "%0f" and "%0c" give nothing (a width of 0) while the target is free, so
    // a "%" followed by one of them stays a plain "%" through the pass that reads it.
    std::string copy_escaped;
    // A "%" that starts a copy-number code gets "%0c" right after it. The check reads `path`, not
    // the growing text, so inserted text is never read as a code itself.
    for (std::size_t i = 0; i < path.size(); ++i) {
        copy_escaped += path[i];
        if (percent_code_at(path, i, "lun", "cC") > 0) copy_escaped += "%0c";
    }
    std::string escaped;
    for (char c : copy_escaped) {
        escaped += c;
        // Every "%" now present, including those added by the first pass, gets "%0f" after it. For
        // "50%off.jpg" the first pass finds no copy code and the second gives "50%%0foff.jpg".
        if (c == '%') escaped += "%0f";
    }
    return escaped;
}

Result<ExifToolOutput> run_exiftool(const std::string& exiftool, std::span<const std::string> args,
                                    const platform::HeldFolder* folder) {
    auto program = platform::program_path(exiftool);
    if (!program) return std::unexpected(run_failure("exiftool", program.error()));
    // Each call takes its own number, so concurrent runs in one process write different files.
    const std::uint64_t n = argument_file_counter.fetch_add(1, std::memory_order_seq_cst);
    const std::string name = platform::leftover_name(platform::argument_file_leftovers, platform::process_id(), std::to_string(n));
    const std::string content = argument_file_content(args);
    std::string file;
    std::expected<void, platform::Error> written;
    // The folder can vanish between asking for it and writing into it: one more try, with the
    // folder made again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto temp = platform::private_temp_dir();
        if (!temp) return failure("写入参数文件失败: " + temp.error().message);
        file = platform::join_path(*temp, name);
        // The platform call removes what it created when writing fails part way.
        written = platform::write_new_private_file(file, content);
        // Only not_found tries again. Success or any other error leaves the loop, and after two
        // not_found results the second one is reported.
        if (written || written.error().kind != platform::ErrorKind::not_found) break;
    }
    if (!written) return failure("写入参数文件失败: " + written.error().message);

    // The file is removed right after run_captured returns and before its result is checked, so it
    // is also removed when the program failed to start.
    auto run = platform::run_captured({.program = *program, .args = {"-@", file}, .folder = folder});
    remove_argument_file(file);
    if (!run) return std::unexpected(run_failure("exiftool", run.error()));
    // A non-zero exit still yields output, with success set to false.
    return ExifToolOutput{
        .stdout_text = platform::lossy_utf8(run->out),
        .stderr_text = platform::lossy_utf8(run->err),
        .success = run->status.success(),
    };
}

std::string exiftool_error_text(std::string_view stderr_text, std::string_view fallback) {
    std::string joined;
    int kept = 0;
    // kept counts the lines taken, and the first one adds no separator. "Warning: w\nError:
    // a\nError: b" gives "Error: a; Error: b", and any non-warning line after the third is
    // dropped.
    for (const std::string& line : trimmed_lines(stderr_text)) {
        if (line.starts_with("Warning:")) continue;
        if (kept++ > 0) joined += "; ";
        joined += line;
        if (kept == 3) break;
    }
    return kept == 0 ? std::string(fallback) : joined;
}

std::vector<std::string> mark_args(std::span<const std::string> keywords,
                                   const std::optional<std::string>& digital_source_type) {
    std::vector<std::string> args;
    // Two entries per keyword plus one for the DigitalSourceType assignment.
    args.reserve(keywords.size() * 2 + 1);
    for (const auto& keyword : keywords) {
        args.push_back("-XMP-dc:Subject-=" + keyword);
        args.push_back("-XMP-dc:Subject+=" + keyword);
    }
    if (digital_source_type) args.push_back("-XMP-iptcExt:DigitalSourceType=" + *digital_source_type);
    return args;
}

Result<MarkReadBack> read_marks(const std::string& exiftool, std::string_view path,
                                const platform::HeldFolder* folder) {
    std::string spelled = platform::lossy_utf8(path);
    // Without a folder, the lossy UTF-8 text goes through check_arg_path and a refusal ends the
    // call; with a folder it is passed on as it is.
    if (!folder) {
        auto checked = check_arg_path(spelled);
        if (!checked) return std::unexpected(std::move(checked.error()));
        spelled = std::move(*checked);
    }
    auto run = run_exiftool(exiftool, read_back_args(spelled), folder);
    if (!run) return std::unexpected(std::move(run.error()));
    // A non-zero exit fails here with ExifTool's error lines, unlike in read_exiftool_answer.
    if (!run->success) return failure(exiftool_error_text(run->stderr_text, "读取标签失败"));

    auto read = read_exiftool_json(platform::trim(run->stdout_text));
    if (!read) return std::unexpected(std::move(read.error()).prefixed("解析标签输出失败: "));
    const nlohmann::json& parsed = *read;
    if (!parsed.is_array())
        return failure(std::string("解析标签输出失败: expected a JSON array, found ") + parsed.type_name());

    MarkReadBack back;
    // An empty array gives no subjects and no source type. Only the first element is read, since
    // the run names one file.
    if (parsed.empty()) return back;
    const auto& first = parsed.front();
    back.subjects = subjects_of(first);
    if (first.is_object()) {
        auto it = first.find("DigitalSourceType");
        // A DigitalSourceType that is not a string is left unset.
        if (it != first.end() && it->is_string()) back.digital_source_type = it->get<std::string>();
    }
    return back;
}

std::vector<std::string> subjects_of(const nlohmann::json& element) {
    if (!element.is_object()) return {};
    auto it = element.find("Subject");
    if (it == element.end()) return {};
    // A string gives one text and a number its compact JSON; an array gives one text per item,
    // non-strings as compact JSON; anything else gives an empty list.
    const auto& subject = *it;
    if (subject.is_string()) return {subject.get<std::string>()};
    if (subject.is_number()) return {compact_json(subject)};
    if (!subject.is_array()) return {};
    std::vector<std::string> out;
    out.reserve(subject.size());
    for (const auto& item : subject) out.push_back(item.is_string() ? item.get<std::string>() : compact_json(item));
    return out;
}

std::optional<std::string> exiftool_version(const std::string& exiftool) {
    auto run = run_exiftool(exiftool, version_args());
    // Gives none both when ExifTool cannot be started and when it exits non-zero.
    if (!run || !run->success) return std::nullopt;
    return platform::trim(run->stdout_text);
}

std::vector<std::string> probe_args(std::span<const std::string> paths) {
    // "-j" asks for JSON and "-n" for numeric values instead of printed conversions; the paths
    // follow the options.
    std::vector<std::string> args = {"-j", "-n", "-FileType", "-FileSize", "-Duration", "-XMP-dc:Subject",
                                     "-XMP-iptcExt:DigitalSourceType"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

std::vector<std::string> read_back_args(std::string_view path) {
    return {"-j", "-XMP-dc:Subject", "-XMP-iptcExt:DigitalSourceType", std::string(path)};
}

std::vector<std::string> write_in_place_args(std::span<const std::string> marks, std::string_view file) {
    // "-overwrite_original" comes first, then the marks, then the one file to change.
    std::vector<std::string> args = {"-overwrite_original"};
    args.insert(args.end(), marks.begin(), marks.end());
    args.emplace_back(file);
    return args;
}

std::vector<std::string> write_copy_args(std::span<const std::string> marks, std::string_view new_file,
                                         std::string_view source) {
    // The marks come first, then "-o" with the escaped new name, and the source file last.
    std::vector<std::string> args(marks.begin(), marks.end());
    args.emplace_back("-o");
    args.push_back(output_file_arg(new_file));
    args.emplace_back(source);
    return args;
}

std::vector<std::string> removal_args(std::span<const std::string> keywords, bool clears_source_type,
                                      std::string_view new_file, std::string_view source) {
    std::vector<std::string> args;
    // Keywords are only removed ("-="), and an empty DigitalSourceType assignment clears that tag.
    for (const auto& keyword : keywords) args.push_back("-XMP-dc:Subject-=" + keyword);
    if (clears_source_type) args.emplace_back("-XMP-iptcExt:DigitalSourceType=");
    args.emplace_back("-o");
    args.push_back(output_file_arg(new_file));
    args.emplace_back(source);
    return args;
}

std::vector<std::string> version_args() { return {"-ver"}; }

std::vector<std::string> inspect_args(std::span<const std::string> paths) {
    // "-G1" puts family 1 group names before tag names, and "-a" keeps duplicate tags.
    std::vector<std::string> args = {"-j", "-G1", "-a"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

}  // namespace nimbrel
