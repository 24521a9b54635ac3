/*
 * Bodies of the batch commands. Each body decodes its arguments, applies its own checks, locates
 * ExifTool through locate_tools and runs the job, and records_answer turns the job's result into
 * the JSON array of records. The order of the checks decides which message the page sees: argument
 * faults, then an empty list, then the batch limit, and only then a missing ExifTool.
 * expand_and_probe and inspect_files walk folders through collect_input_paths, while mark_videos
 * and unmark_videos take the given paths as they are, only de-duplicated.
 */
#include "commands/batch.hpp"

#include "commands/collect.hpp"
#include "commands/answer.hpp"
#include "inspect.hpp"
#include "core/paths.hpp"
#include "pipeline/job.hpp"
#include "pipeline/mark.hpp"
#include "pipeline/unmark.hpp"
#include "exiftool/probe.hpp"
#include "commands/arguments.hpp"
#include "core/records.hpp"
#include "core/markers.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

// The job of expand_and_probe: collect (media extensions in folders), then one probe run over the
// whole list; ExifTool is not run for an empty list.
Result<std::vector<ProbeRecord>> probe_batch(std::span<const std::string> paths, const std::string& exiftool) {
    // The limit applies to the files collected, so a single folder that holds more than 300 media
    // files is refused.
    auto collected = collect_input_paths(paths, MARK_BATCH_LIMIT, {VIDEO_EXTENSIONS, IMAGE_EXTENSIONS});
    if (!collected) return std::unexpected(std::move(collected.error()));
    if (collected->empty()) return std::vector<ProbeRecord>{};
    auto records = probe_files(exiftool, *collected);
    if (!records) return std::unexpected(std::move(records.error()));
    return std::move(*records);
}

// Renaming is a way of overwriting: without overwriteSource, renameOverwrite means nothing.
MarkOutput mark_output_of(const MarkOptions& options) {
    // For example, overwriteSource false with renameOverwrite true gives new_copy.
    if (!options.overwrite_source) return MarkOutput::new_copy;
    return options.rename_overwrite ? MarkOutput::rename_overwrite : MarkOutput::overwrite;
}

}  // namespace

// Unlike marking, an empty paths list is not refused here; it collects nothing and answers with an
// empty array.
CommandAnswer expand_and_probe(const AppHandle& app, std::string_view args_json) {
    auto paths = decode_paths_arg("expand_and_probe", args_json);
    if (!paths) return std::unexpected(std::move(paths.error()));
    ToolPaths tools = locate_tools(app);
    if (!tools.exiftool) return refusal(std::string(NO_EXIFTOOL_TEXT));
    return records_answer(probe_batch(*paths, *tools.exiftool));
}

CommandAnswer mark_videos(const AppHandle& app, std::string_view args_json) {
    auto args = decode_mark_videos_args(args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    // The limit is checked before de-duplication, so 301 entries are refused even when several of
    // them name the same file.
    if (args->paths.empty()) return refusal("请先选择要打标的视频");
    if (args->paths.size() > MARK_BATCH_LIMIT) return refusal(over_limit_text(MARK_BATCH_LIMIT));
    std::vector<std::string> paths = unique_paths(std::move(args->paths));
    ToolPaths tools = locate_tools(app);
    if (!tools.exiftool) return refusal(std::string(NO_EXIFTOOL_TEXT));

    // No options at all: each takes its default, as a missing key does.
    const MarkOptions given = args->options.value_or(MarkOptions{});
    // When resolve_marker_ids fails, its error becomes the command's answer unchanged.
    auto ids = resolve_marker_ids(given.marker_ids);
    if (!ids) return std::unexpected(std::move(ids.error()));
    MarkJobOptions options{.marker_ids = std::move(*ids),
                           .remux_unsupported = given.remux_unsupported,
                           .output = mark_output_of(given)};
    return records_answer(mark_batch(app, paths, options, tools));
}

CommandAnswer unmark_videos(const AppHandle& app, std::string_view args_json) {
    auto paths = decode_paths_arg("unmark_videos", args_json);
    if (!paths) return std::unexpected(std::move(paths.error()));
    if (paths->empty()) return refusal("请先选择要取消标记的文件");
    if (paths->size() > MARK_BATCH_LIMIT) return refusal(over_limit_text(MARK_BATCH_LIMIT));
    std::vector<std::string> unique = unique_paths(std::move(*paths));
    ToolPaths tools = locate_tools(app);
    if (!tools.exiftool) return refusal(std::string(NO_EXIFTOOL_TEXT));
    return records_answer(unmark_batch(app, unique, tools));
}

CommandAnswer inspect_files(const AppHandle& app, std::string_view args_json) {
    auto paths = decode_paths_arg("inspect_files", args_json);
    if (!paths) return std::unexpected(std::move(paths.error()));
    ToolPaths tools = locate_tools(app);
    if (!tools.exiftool) return refusal(std::string(NO_EXIFTOOL_TEXT));
    // Unlike expand_and_probe, the collection here is made only after the ExifTool check, and its
    // limit is INSPECT_BATCH_LIMIT, which is 50.
    auto files = collect_input_paths(*paths, INSPECT_BATCH_LIMIT, {VIDEO_EXTENSIONS, IMAGE_EXTENSIONS});
    if (!files) return std::unexpected(std::move(files.error()));
    return records_answer(inspect_batch(*tools.exiftool, *files));
}

}  // namespace nimbrel
