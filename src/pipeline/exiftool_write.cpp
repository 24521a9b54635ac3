#include "pipeline/exiftool_write.hpp"

#include <algorithm>
#include <array>

#include "exiftool/run.hpp"
#include "pipeline/png_chunks.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

constexpr std::string_view WARNING = "Warning: ";
constexpr std::string_view ERROR = "Error: ";
// ExifTool marks the warnings whose cause "-m" passes over, changing what it writes, "[Minor]",
// and the errors "-m" turns into warnings "[minor]"; "[minor]" warnings only tell.
constexpr std::string_view PASSED_OVER_BY_M = "[Minor] ";
constexpr std::string_view MINOR_ERROR = "[minor] ";
// Flaws of the XMP ExifTool reads to rewrite it that "-m" passes over, losing only what the line
// names: a property named twice (the second copy goes), a namespace URI it corrects (Windows'
// photo rating; a "[minor]" warning ExifTool acts on by itself), descriptions of several
// rdf:about values (the first is kept).
constexpr std::array<std::string_view, 3> MINOR_XMP_FLAWS = {
    "Duplicate XMP property: ",
    "Fixed incorrect URI for xmlns:",
    "Different 'rdf:about' attributes not handled",
};

bool is_minor_xmp_flaw(std::string_view text) {
    return std::any_of(MINOR_XMP_FLAWS.begin(), MINOR_XMP_FLAWS.end(),
                       [&](std::string_view flaw) { return text.starts_with(flaw); });
}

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
    bool passes_over_xmp = false;
};

// "-a": ExifTool prints every warning of a write, not only its first, so the flaw it kept the
// XMP for is seen behind one that only tells.
Result<Run> run_once(const WorkFolder& work, const ExifToolWrite& write, std::vector<std::string> args,
                     bool last) {
    args.insert(args.begin(), "-a");
    auto run = run_exiftool(write.exiftool, args, &work.held());
    if (!run) return std::unexpected(std::move(run.error()));
    Run done{.warnings = warnings_of(run->stderr_text, args.back()),
             .passes_over_xmp = !last && passes_over_minor_xmp(run->stderr_text)};
    // A run that failed only for an XMP flaw is run again with "-m"; it made nothing of ours.
    if (!run->success && done.passes_over_xmp) return done;
    // The result must be the file ExifTool wrote, never a link to somewhere else.
    if (!run->success || !work.holds_result(write.result))
        return failure(exiftool_error_text(run->stderr_text, write.failure_text));
    return done;
}

}  // namespace

bool passes_over_minor_xmp(std::string_view stderr_text) {
    bool flawed = false;
    for (const std::string& line : trimmed_lines(stderr_text)) {
        std::string_view text = line;
        if (text.starts_with(WARNING)) {
            text.remove_prefix(WARNING.size());
            if (!text.starts_with(PASSED_OVER_BY_M)) continue;
            text.remove_prefix(PASSED_OVER_BY_M.size());
        } else if (text.starts_with(ERROR)) {
            text.remove_prefix(ERROR.size());
            if (!text.starts_with(MINOR_ERROR)) return false;
            text.remove_prefix(MINOR_ERROR.size());
        } else {
            continue;
        }
        if (!is_minor_xmp_flaw(text)) return false;
        flawed = true;
    }
    return flawed;
}

Result<WriteWarnings> write_in_work_folder(const WorkFolder& work, const ExifToolWrite& write) {
    auto first = run_once(work, write, write.args, false);
    if (!first) return std::unexpected(first.error());
    WriteWarnings warnings{.lines = std::move(first->warnings)};
    if (first->passes_over_xmp) {
        // The first run's copy, where it made one, is the source unchanged.
        if (write.makes_result && work.holds_result(write.result)) {
            if (auto removed = work.held().remove_file(write.result); !removed)
                return failure(std::string(write.failure_text) + ": " + removed.error().message);
        }
        std::vector<std::string> args{"-m"};
        args.insert(args.end(), write.args.begin(), write.args.end());
        auto second = run_once(work, write, std::move(args), true);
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
