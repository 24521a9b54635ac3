#pragma once
// Every ExifTool run goes through run_exiftool: the arguments travel in a private argument
// file ("-@"), never on the command line. File arguments are the spellings check_arg_path
// returns (tools.hpp). May be called from any thread at once; the only shared state is the
// process-wide argument-file counter, taken with one atomic fetch-and-add.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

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

// What `exiftool -ver` prints, trimmed, when it runs and exits with 0; none otherwise.
std::optional<std::string> exiftool_version(const std::string& exiftool);

}  // namespace nimbrel
