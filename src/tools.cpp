/*
 * Finds ExifTool and FFmpeg under the application's resource directory, vets a path before it
 * becomes a tool's argument, splits a tool's output into trimmed lines and turns a failure to run
 * a tool into an Error. Each function stands alone, with no shared state.
 */
#include "tools.hpp"

#include "core/paths.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"

namespace nimbrel {

ToolPaths locate_tools(const AppHandle& app) {
    std::vector<std::string> bases;
    // Without a resource directory the list is empty and both tools come back absent.
    if (app.resource_dir) bases.push_back(*app.resource_dir);
    return ToolPaths{.exiftool = find_tool(bases, "exiftool"), .ffmpeg = find_tool(bases, "ffmpeg")};
}

std::optional<std::string> find_tool(std::span<const std::string> bases, std::string_view name) {
    for (const std::string& base : bases) {
        // For a base "/r" and the name "ffmpeg", the file looked for is "/r/ffmpeg/" followed by
        // the executable name platform::executable_name gives for "ffmpeg".
        std::string candidate = platform::join_path(platform::join_path(base, name), platform::executable_name(name));
        auto info = platform::file_info(candidate, platform::Links::follow);
        if (info && info->kind == platform::FileKind::regular) return candidate;
    }
    return std::nullopt;
}

Result<std::string> check_arg_path(std::string_view path) {
    if (!platform::is_absolute(path)) return refusal("仅支持绝对路径: " + std::string(path));
    if (path.find('\n') != std::string_view::npos || path.find('\r') != std::string_view::npos)
        return refusal("文件路径包含非法控制字符");
    if (platform::names_own_process(path)) return refusal("不支持指向进程自身的路径: " + std::string(path));
    auto spelled = platform::tool_path(path);
    if (!spelled) return refusal("文件路径无法交给工具: " + spelled.error().message);
    return std::move(*spelled);
}

std::vector<std::string> trimmed_lines(std::string_view output) {
    const std::string text = platform::lossy_utf8(output);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\n\n  b" gives "a" and "b"; the empty middle line is dropped.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string trimmed = platform::trim(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
        // Moves past the '\n'; a text ending in '\n' ends the loop without adding an empty line.
        start = end + 1;
    }
    return lines;
}

Error run_failure(std::string_view tool, const platform::Error& error) {
    std::string text = "启动 " + std::string(tool) + " 失败: " + error.message;
    // A cancelled run counts as ended by the program, so callers can report it as cancelled and
    // not as failed.
    if (error.kind == platform::ErrorKind::cancelled) return Error::ended_by_program(std::move(text));
    return Error::failed(std::move(text));
}

}  // namespace nimbrel
