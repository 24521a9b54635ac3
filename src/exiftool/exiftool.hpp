#pragma once
// Every ExifTool run goes through run_exiftool: the arguments travel in a private argument
// file ("-@"), never on the command line. Around it: the error text taken from ExifTool's error
// output, the marker arguments, the keyword read-back, and the option lists of each operation
// the program uses. File arguments are the spellings check_arg_path returns (tools.hpp).
//
// All functions may be called from any thread at once; the only shared state is the
// process-wide argument-file counter, taken with one atomic fetch-and-add.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools.hpp"

namespace nimbrel {

namespace platform {
class HeldFolder;
}

// One run that ExifTool could be started for. Both texts are decoded as UTF-8, invalid
// sequences replaced by U+FFFD. A non-zero exit is not an error of the runner: success is false.
struct ExifToolOutput {
    std::string stdout_text;
    std::string stderr_text;
    bool success = false;
};

// Writes "nimbrel-args-{pid}-{n}.txt" in the private temporary folder, runs
// `exiftool -@ FILE` without a time limit (the program by platform::program_path's spelling;
// inside `folder` when given, where the arguments may name its files by HeldFolder::tool_name)
// and removes the file again. Errors: "写入参数文件失败: ..." and run_failure's "启动 exiftool
// 失败: ..." (a program whose folder can't be named in the code page included; no argument file
// is written), the one failure that may be ended by the program.
Result<ExifToolOutput> run_exiftool(const std::string& exiftool, std::span<const std::string> args,
                                    const platform::HeldFolder* folder = nullptr);

// The first three non-empty lines of ExifTool's error output that are not warnings, trimmed
// and joined with "; "; the fallback when there are none.
std::string exiftool_error_text(std::string_view stderr_text, std::string_view fallback);

// "-XMP-dc:Subject-=K" then "-XMP-dc:Subject+=K" per keyword (removing first keeps a keyword
// from being listed twice), then the DigitalSourceType assignment when a value is given.
std::vector<std::string> mark_args(std::span<const std::string> keywords,
                                   const std::optional<std::string>& digital_source_type);

struct MarkReadBack {
    std::vector<std::string> subjects;
    std::optional<std::string> digital_source_type;
};

// ExifTool's "-j" output as a JSON value. ExifTool prints numbers as it reads them, so one tag
// such as "9e999" can lie beyond a double's range: such a number stands as its text (a string),
// read by the decimal rules where a number is expected, and the rest of the output is untouched.
// Error: the reader's description when the output is not JSON or is nested deeper than
// MAX_JSON_DEPTH (json_input.hpp).
Result<nlohmann::json> read_exiftool_json(std::string_view text);

// A file's record when ExifTool's answer says nothing of it.
inline constexpr std::string_view UNREADABLE_FILE_TEXT = "无法读取（不是有效的媒体文件或文件不可访问）";

// ExifTool's JSON answer on a list of files. Each file gets the object whose "SourceFile" has its
// path_key in the spelling ExifTool was given, check_arg_path's ("//?/C:/…" for "C:\…" on
// Windows; a path the check refuses as written); a file listed twice keeps its last object, and
// elements without a "SourceFile" text are passed over. Move-only; the objects stay where they
// are when the answer moves.
class ExifToolAnswer {
public:
    ExifToolAnswer(nlohmann::json output, std::span<const std::string> paths);
    ExifToolAnswer(ExifToolAnswer&&) noexcept;
    ExifToolAnswer& operator=(ExifToolAnswer&&) noexcept;
    ~ExifToolAnswer();

    // The object ExifTool gave for the list's `index`th file (never null), or UNREADABLE_FILE_TEXT
    // when it gave none (name_encoding_error's text for a path that isn't UTF-8).
    Result<const nlohmann::json*> file(std::size_t index) const;

private:
    std::unique_ptr<nlohmann::json> output_;
    std::vector<const nlohmann::json*> objects_;  // per file of the list; null for none
    std::vector<std::string_view> missing_;       // per file: the text when it has no object
};

// What a caller of the answer readers says when ExifTool's output is JSON but not an array: the
// text after "解析 exiftool 输出失败: ".
using NotArrayText = std::string (*)(const nlohmann::json& output);

// ExifTool's standard output read as its answer on `paths`: trimmed, nothing for no objects, else
// exactly one JSON array. Errors: "解析 exiftool 输出失败: " and the reader's description, or
// `not_array`'s text.
Result<ExifToolAnswer> exiftool_answer(std::span<const std::string> paths, std::string_view stdout_text,
                                       NotArrayText not_array);

// One run of ExifTool over `paths` with the option list `arguments` makes for their checked
// spellings, and its answer. A path check_arg_path refuses fails the call before ExifTool starts;
// one that isn't UTF-8 is left out of the run (and ExifTool isn't run for none left).
// The exit code and the error output are not looked at: ExifTool exits with 1 when one file of
// many is unreadable, and still reports on the others. Errors: the path check's, the runner's,
// exiftool_answer's.
Result<ExifToolAnswer> read_exiftool_answer(
    const std::string& exiftool, std::span<const std::string> paths,
    std::vector<std::string> (*arguments)(std::span<const std::string> paths), NotArrayText not_array);

// Reads a file's dc:subject list and DigitalSourceType: `path` as the user gave it (the spelling
// for ExifTool is taken here), or with `folder` what a tool run there calls one of its files
// (WorkFolder::tool_file, already checked). Errors: the path check's text, the runner's,
// ExifTool's error lines (else "读取标签失败"), "解析标签输出失败: ...".
Result<MarkReadBack> read_marks(const std::string& exiftool, std::string_view path,
                                const platform::HeldFolder* folder = nullptr);

// The "Subject" member of one element of ExifTool's JSON output as a list of texts.
std::vector<std::string> subjects_of(const nlohmann::json& element);

// What `exiftool -ver` prints, trimmed, when it runs and exits with 0; none otherwise.
std::optional<std::string> exiftool_version(const std::string& exiftool);

// --- Option lists of each operation, in the order ExifTool receives them ---------------------

// The argument after "-o" that makes ExifTool write exactly `path`: ExifTool reads "%" codes
// in that name (%d, %f, %e, %c ...), so a name such as "50%off.jpg" would land elsewhere.
std::string output_file_arg(std::string_view path);

std::vector<std::string> probe_args(std::span<const std::string> paths);
std::vector<std::string> read_back_args(std::string_view path);
std::vector<std::string> write_in_place_args(std::span<const std::string> marks, std::string_view file);
std::vector<std::string> write_copy_args(std::span<const std::string> marks, std::string_view new_file,
                                         std::string_view source);
std::vector<std::string> removal_args(std::span<const std::string> keywords, bool clears_source_type,
                                      std::string_view new_file, std::string_view source);
std::vector<std::string> version_args();
std::vector<std::string> inspect_args(std::span<const std::string> paths);

}  // namespace nimbrel
