/*
 * Removes this tool's markers from files in place, one UnmarkResult per file. unmark_one re-probes
 * the file, turns away unmarked files and containers it can't edit, and checks free space.
 * remove_marks then writes a cleaned copy in a leased working folder and reads it back. It
 * replaces the source only when no marker is left, then calls restore_name, whose failures only
 * add a note.
 */
#include "pipeline/unmark.hpp"

#include "core/decimal.hpp"
#include "exiftool/options.hpp"
#include "exiftool/read_back.hpp"
#include "core/markers.hpp"
#include "core/paths.hpp"
#include "pipeline/exiftool_write.hpp"
#include "pipeline/job.hpp"
#include "pipeline/names.hpp"
#include "pipeline/work_folder.hpp"
#include "pipeline/pool.hpp"
#include "pipeline/progress.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"

namespace nimbrel {

namespace {

// `final_path` is the source path unless its old name came back; `note` says why a restore failed.
struct UnmarkOutcome {
    std::string final_path;
    std::optional<std::string> note;
};

// What one file's removal and name restore need; `stage` carries its progress target.
struct RemoveRequest {
    StageContext stage;
    std::string exiftool;
    std::string source;
    std::vector<std::string> keywords;
    bool clears_source_type = false;
    std::string stem;
    std::string folder;
    std::string extension;
};

// The cleaned file is already at the source path; a restore that fails only adds a note.
UnmarkOutcome restore_name(const RemoveRequest& request, const platform::HeldFolder& folder) {
    // Returned unchanged, with no note, when the stem has no marked ending to drop.
    UnmarkOutcome kept{.final_path = request.source, .note = std::nullopt};
    auto stem = restored_stem(request.stem);
    if (!stem) return kept;
    std::string name = *stem + "." + request.extension;
    const std::string source_name(file_name(request.source).value_or(""));
    // The user's own name: it never holds an empty claim on the disk where the file system can
    // move without replacing.
    if (auto moved = move_to_new_name(folder, source_name, folder, name); !moved) {
        // Only a claim refused with already_exists means the old name is taken; any other failure
        // shows the system's text.
        const platform::Error& error = moved.error().error;
        if (moved.error().step == NewNameFailure::Step::claim && error.kind == platform::ErrorKind::already_exists)
            kept.note = "目录中已存在 " + name + "，保留现文件名";
        else
            kept.note = "文件名还原失败，保留现名: " + error.message;
        return kept;
    }
    // A failure after the claim also leaves the current name, with a note.
    if (auto on_disk = keep_move(folder, source_name, folder, name); !on_disk) {
        kept.note = "文件名还原失败，保留现名: " + on_disk.error().message;
        return kept;
    }
    return {.final_path = platform::join_path(request.folder, name), .note = std::nullopt};
}

// Writes the cleaned copy into the job's working folder and puts it over the source.
Result<UnmarkOutcome> remove_marks(const RemoveRequest& request, WorkFolder& work) {
    const std::string name = "unmarked." + request.extension;
    emit_stage(request.stage, MarkStage::writing);
    auto source = check_arg_path(request.source);
    if (!source) return std::unexpected(source.error());
    // tool_file registers the name, so the folder's cleanup removes the copy and ExifTool's
    // temporary file beside it.
    auto working = work.tool_file(name);
    if (!working) return std::unexpected(working.error());

    auto wrote = write_in_work_folder(
        work, {.exiftool = request.exiftool,
               .args = removal_args(request.keywords, request.clears_source_type, *working, *source),
               .result = name,
               .makes_result = true,
               .failure_text = "exiftool 移除标记失败"});
    if (!wrote) return std::unexpected(wrote.error());

    emit_stage(request.stage, MarkStage::verifying);
    auto read = read_marks(request.exiftool, *working, &work.held());
    if (!read) return std::unexpected(std::move(read.error()));
    // Read back from the copy: any marker still detected fails the file, with the write's
    // warnings, before the source changes.
    if (!detect_markers(read->subjects, read->digital_source_type).empty())
        return failure(with_warnings("移除后校验失败：文件仍含标记", *wrote));

    // Someone moved the folder away while ExifTool ran in it: nothing of it leaves.
    if (auto in_place = work.check_in_place(); !in_place) return std::unexpected(in_place.error());
    const platform::HeldFolder& folder = work.source_folder();
    // Only now is the source replaced by the verified copy; a failure here fails the record.
    if (auto moved = put_in_place(work.held(), name, folder, file_name(request.source).value_or(""), request.source,
                                  "替换源文件失败: ");
        !moved)
        return std::unexpected(moved.error());
    return restore_name(request, folder);
}

UnmarkResult failed_unmark_result(std::string path, std::string text) {
    return UnmarkResult{.path = std::move(path), .status = UnmarkStatus::failed, .output_path = std::nullopt,
                        .removed_marker_ids = {}, .note = std::nullopt, .error = std::move(text)};
}

UnmarkResult failed_unmark_result(std::string path, Error error) {
    return failed_unmark_result(std::move(path), record_text(std::move(error)));
}

// Read-only inputs shared by both workers of a batch.
struct UnmarkContext {
    ToolPaths tools;
    std::uint64_t total = 0;
    ProgressSink progress;
};

UnmarkResult unmark_one(const std::string& path, std::uint64_t index, const UnmarkContext& context) {
    auto source = open_source(path, context.tools);
    if (!source) return failed_unmark_result(path, std::move(source.error()));
    ProbeRecord& record = source->record;

    // A file with no marker of this tool is a not_marked result with a note, not a failure.
    if (record.marker_ids.empty()) {
        return UnmarkResult{.path = path, .status = UnmarkStatus::not_marked, .output_path = std::nullopt,
                            .removed_marker_ids = {}, .note = "未检测到本工具写入的标记", .error = std::nullopt};
    }
    // Only direct files are edited; the error names the file type, or 未知 when the probe found
    // none.
    if (record.category != Category::direct)
        return failed_unmark_result(path, "该容器格式不支持修改元数据: " + record.file_type.value_or("未知"));

    // Needs room for a whole copy plus FREE_SPACE_MARGIN; saturating_add keeps a huge size from
    // wrapping to a small demand.
    if (auto shortfall = free_space_shortfall(source->folder, saturating_add(source->size, FREE_SPACE_MARGIN)))
        return failed_unmark_result(path, *shortfall);

    // Keywords and whether the source-type tag is cleared both follow the markers found, so only
    // those are removed.
    std::vector<MarkerDescriptor> found = selected_markers(record.marker_ids);
    RemoveRequest request{
        .stage = {.progress = &context.progress, .path = path, .index = index, .total = context.total},
        .exiftool = source->exiftool,
        .source = path,
        .keywords = marker_keywords(found),
        .clears_source_type = source_type_value(found).has_value(),
        .stem = source->stem,
        .folder = source->folder,
        .extension = source->extension};
    // The index also goes into the working folder's name, keeping apart two files of one stem in
    // one batch.
    auto outcome = in_work_folder(source->folder, source->stem, WorkStep::unmark, index,
                                  [&](WorkFolder& work) { return remove_marks(request, work); });
    if (!outcome) return failed_unmark_result(path, std::move(outcome.error()));

    std::string note = "已移除标记";
    // The note grows in order: the removal, the restored name when the path changed, then
    // restore_name's own note.
    if (outcome->final_path != path) note += " · 文件名已还原为 " + display_name(outcome->final_path);
    if (outcome->note) note += " · " + *outcome->note;
    return UnmarkResult{.path = path, .status = UnmarkStatus::success, .output_path = std::move(outcome->final_path),
                        .removed_marker_ids = std::move(record.marker_ids), .note = std::move(note),
                        .error = std::nullopt};
}

Result<std::vector<UnmarkResult>> run_unmark_batch(std::span<const std::string> paths, const UnmarkContext& context) {
    // An exception escaping unmark_one becomes a failed record with INTERNAL_FAULT_TEXT; the
    // worker goes on to the next file.
    return run_pool<UnmarkResult>(
        paths, [&](const std::string& path, std::size_t index) { return unmark_one(path, index, context); },
        [](const std::string& path) { return failed_unmark_result(path, std::string(INTERNAL_FAULT_TEXT)); },
        context.progress);
}

}  // namespace

// Example: "clip_marked (2)" has " (" at 11 and only the digit "2" between it and the final ')',
// so base becomes "clip_marked" and the suffix is cut to give "clip"; "clip (a)" keeps the whole
// stem and then lacks the suffix, giving none.
std::optional<std::string> restored_stem(std::string_view stem) {
    std::string_view base = stem;
    if (stem.ends_with(')')) {
        auto open = stem.rfind(" (");
        if (open != std::string_view::npos && all_digits(stem.substr(open + 2, stem.size() - open - 3))) {
            // A stem that is only a counter, such as " (2)", restores to nothing.
            if (open == 0) return std::nullopt;
            base = stem.substr(0, open);
        }
    }
    // The suffix alone would leave an empty stem, so it gives none too.
    if (base.size() <= MARKED_SUFFIX.size() || !base.ends_with(MARKED_SUFFIX)) return std::nullopt;
    return std::string(base.substr(0, base.size() - MARKED_SUFFIX.size()));
}

Result<std::vector<UnmarkResult>> unmark_batch(const AppHandle& app, std::span<const std::string> paths,
                                               const ToolPaths& tools) {
    // `total` goes into every progress report; an app without an emitter gets no reports.
    UnmarkContext context{.tools = tools, .total = paths.size(), .progress = ProgressSink(app.emitter)};
    return run_unmark_batch(paths, context);
}

}  // namespace nimbrel
