#pragma once
// The external tools: where they live, what may reach them as an argument, and their error
// output read as lines.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/error.hpp"

namespace nimbrel {

namespace platform {
struct Error;
}

struct ToolPaths {
    std::optional<std::string> exiftool;
    std::optional<std::string> ffmpeg;
};

// Looks afresh in the application's resource directory each call: a tool that appears while
// the program runs is seen by the next command. Never fails; a missing tool is absent.
ToolPaths locate_tools(const AppHandle& app);

// What a command or a file's record says when a tool it needs is absent: ExifTool for marking,
// unmarking and inspecting, FFmpeg for transcoding, and FFmpeg for a mark's copy into MP4.
inline constexpr std::string_view NO_EXIFTOOL_TEXT = "未找到 exiftool，请重新安装应用";
inline constexpr std::string_view NO_FFMPEG_TEXT = "未找到 ffmpeg，请重新安装应用";
inline constexpr std::string_view NO_FFMPEG_TO_REMUX_TEXT = "未找到 ffmpeg，无法转换该格式";

// The first base that holds <name>/<name> as a regular file (links followed).
std::optional<std::string> find_tool(std::span<const std::string> bases, std::string_view name);

// Only absolute paths ("/..." on Linux) without a line feed or carriage return may reach a
// tool: one line of ExifTool's argument file is one argument, and FFmpeg reads a relative
// "name:…" as a protocol and a leading "-" as an option. Nor may a path whose meaning depends on
// the process that opens it (platform::names_own_process): in the tool's process "/dev/stdout" is
// the tool's own output, which it would wait on for ever. Returns the spelling the tool is given
// (platform::tool_path: the verbatim form on Windows, the path itself on Linux); ExifTool echoes
// that spelling as a file's "SourceFile", so answers are matched back through it. Refused: the
// path, with the reason.
Result<std::string> check_arg_path(std::string_view path);

// A tool's error output as its non-empty lines, each trimmed (a "\r" before the line feed goes
// too); invalid UTF-8 becomes U+FFFD.
std::vector<std::string> trimmed_lines(std::string_view output);

// A tool that could not be run to its end: "启动 {tool} 失败: " and the platform's text, ended by
// the program when the program refused to start it or ended it (platform::end_children), else
// failed.
Error run_failure(std::string_view tool, const platform::Error& error);

}  // namespace nimbrel
