#pragma once
// ExifTool's JSON answer: its "-j" output read, and matched to the files of the list it was run
// on.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace nimbrel {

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

    // The object ExifTool gave for the list's `index`th file (never null), or failed,
    // UNREADABLE_FILE_TEXT, when it gave none (name_encoding_error's for a path that isn't UTF-8).
    Result<const nlohmann::json*> file(std::size_t index) const;

private:
    std::unique_ptr<nlohmann::json> output_;
    std::vector<const nlohmann::json*> objects_;  // per file of the list; null for none
    std::vector<Error> missing_;                  // per file: the error when it has no object
};

// What a caller of the answer readers says when ExifTool's output is JSON but not an array, after
// "解析 exiftool 输出失败: ": its text, followed by the JSON type found when `names_type` is set.
struct NotArrayText {
    std::string_view text;
    bool names_type = false;
};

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

// The "Subject" member of one element of ExifTool's JSON output as a list of texts.
std::vector<std::string> subjects_of(const nlohmann::json& element);

}  // namespace nimbrel
