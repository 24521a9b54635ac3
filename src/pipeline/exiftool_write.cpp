#include "pipeline/exiftool_write.hpp"

#include <algorithm>

#include "exiftool/run.hpp"
#include "pipeline/png_chunks.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

constexpr std::string_view WARNING = "Warning: ";
// ExifTool marks the warnings whose cause "-m" passes over, changing what it writes, "[Minor]";
// "[minor]" ones only tell.
constexpr std::string_view PASSED_OVER_BY_M = "[Minor] ";
constexpr std::string_view DUPLICATE_XMP = "[Minor] Duplicate XMP property: ";

// The warning lines of one run, each without the " - {file}" ExifTool puts after it.
std::vector<std::string> warnings_of(std::string_view stderr_text, std::string_view file) {
    const std::string tail = " - " + std::string(file);
    // On Windows ExifTool names the file with forward slashes ("//?/C:/...").
    std::string slashed = tail;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> lines;
    for (std::string& line : trimmed_lines(stderr_text)) {
        if (!line.starts_with(WARNING)) continue;
        for (const std::string& end : {tail, slashed}) {
            if (line.ends_with(end) && line.size() > WARNING.size() + end.size()) {
                line.resize(line.size() - end.size());
                break;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Run {
    std::vector<std::string> warnings;
    bool passes_over_duplicate = false;
};

Result<Run> run_once(const WorkFolder& work, const ExifToolWrite& write,
                     std::vector<std::string> args) {
    auto run = run_exiftool(write.exiftool, args, &work.held());
    if (!run) return std::unexpected(std::move(run.error()));
    // The result must be the file ExifTool wrote, never a link to somewhere else.
    if (!run->success || !work.holds_result(write.result))
        return failure(exiftool_error_text(run->stderr_text, write.failure_text));
    return Run{.warnings = warnings_of(run->stderr_text, args.empty() ? "" : args.back()),
               .passes_over_duplicate = passes_over_duplicate_xmp(run->stderr_text)};
}

}  // namespace

bool passes_over_duplicate_xmp(std::string_view stderr_text) {
    bool duplicate = false;
    for (const std::string& line : trimmed_lines(stderr_text)) {
        if (!line.starts_with(WARNING)) continue;
        const std::string_view warning = std::string_view(line).substr(WARNING.size());
        if (!warning.starts_with(PASSED_OVER_BY_M)) continue;
        if (!warning.starts_with(DUPLICATE_XMP)) return false;
        duplicate = true;
    }
    return duplicate;
}

Result<WriteWarnings> write_in_work_folder(const WorkFolder& work, const ExifToolWrite& write) {
    auto first = run_once(work, write, write.args);
    if (!first) return std::unexpected(first.error());
    WriteWarnings warnings{.lines = std::move(first->warnings)};
    if (first->passes_over_duplicate) {
        // The first run's copy is the source unchanged.
        if (write.makes_result) {
            if (auto removed = work.held().remove_file(write.result); !removed)
                return failure(std::string(write.failure_text) + ": " + removed.error().message);
        }
        std::vector<std::string> args{"-m"};
        args.insert(args.end(), write.args.begin(), write.args.end());
        auto second = run_once(work, write, std::move(args));
        if (!second) return std::unexpected(second.error());
        for (std::string& line : second->warnings)
            if (std::find(warnings.lines.begin(), warnings.lines.end(), line) == warnings.lines.end())
                warnings.lines.push_back(std::move(line));
    }
    if (auto ordered = put_xmp_before_animation(work.held(), write.result); !ordered)
        return std::unexpected(ordered.error());
    return warnings;
}

std::string with_warnings(std::string_view text, const WriteWarnings& warnings) {
    std::string joined(text);
    if (warnings.lines.empty()) return joined;
    joined += "（";
    const std::size_t shown = std::min<std::size_t>(warnings.lines.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) joined += "; ";
        joined += warnings.lines[i];
    }
    joined += "）";
    return joined;
}

}  // namespace nimbrel
