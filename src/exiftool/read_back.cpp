/*
 * Reads a file's dc:subject list and DigitalSourceType with one ExifTool run, and turns the JSON
 * array it prints into a MarkReadBack. The path spelling is checked first, unless a held folder
 * already names the file.
 */
#include "exiftool/read_back.hpp"

#include <nlohmann/json.hpp>

#include "exiftool/answer.hpp"
#include "exiftool/options.hpp"
#include "exiftool/run.hpp"
#include "platform/text.hpp"
#include "tools.hpp"

namespace nimbrel {

Result<MarkReadBack> read_marks(const std::string& exiftool, std::string_view path,
                                const platform::HeldFolder* folder) {
    std::string spelled = platform::lossy_utf8(path);
    if (!folder) {
        auto checked = check_arg_path(spelled);
        if (!checked) return std::unexpected(std::move(checked.error()));
        spelled = std::move(*checked);
    }
    auto run = run_exiftool(exiftool, read_back_args(spelled), folder);
    if (!run) return std::unexpected(std::move(run.error()));
    // A non-zero exit is a failure even when ExifTool printed some output.
    if (!run->success) return failure(exiftool_error_text(run->stderr_text, "读取标签失败"));

    auto read = read_exiftool_json(platform::trim(run->stdout_text));
    if (!read) return std::unexpected(std::move(read.error()).prefixed("解析标签输出失败: "));
    const nlohmann::json& parsed = *read;
    if (!parsed.is_array())
        return failure(std::string("解析标签输出失败: expected a JSON array, found ") + parsed.type_name());

    MarkReadBack back;
    // An empty array yields a read-back with no keywords and no source type, not an error.
    if (parsed.empty()) return back;
    // Only one path is passed, so only the first object is read. A source type that is not text
    // stays unset.
    const auto& first = parsed.front();
    back.subjects = subjects_of(first);
    if (first.is_object()) {
        auto it = first.find("DigitalSourceType");
        if (it != first.end() && it->is_string()) back.digital_source_type = it->get<std::string>();
    }
    return back;
}

}  // namespace nimbrel
