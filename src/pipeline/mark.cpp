/*
 * Marks a batch of files with the selected markers through ExifTool, running one pool job per
 * file. mark_one checks the source and decides whether FFmpeg must first copy it into MP4. It then
 * tests free space and runs write_marks inside a working folder: the optional copy, the ExifTool
 * write, a read-back check, and placement as the output option asks. A write that ExifTool refuses
 * for movie fragments is tried once more through the MP4 copy. Each file ends as one MarkResult,
 * whether it succeeded, was already marked or failed, with notes joined for the user.
 */
#include "pipeline/mark.hpp"

#include "exiftool/options.hpp"
#include "exiftool/read_back.hpp"
#include "core/markers.hpp"
#include "core/paths.hpp"
#include "pipeline/exiftool_write.hpp"
#include "pipeline/faststart.hpp"
#include "pipeline/ffmpeg_output.hpp"
#include "pipeline/job.hpp"
#include "pipeline/names.hpp"
#include "pipeline/work_folder.hpp"
#include "pipeline/pool.hpp"
#include "pipeline/progress.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"

namespace nimbrel {

namespace {

// final_path stays empty after verify and is filled only once put_result_in_place has moved the
// result out.
struct MarkOutcome {
    std::string final_path;
    std::vector<std::string> subjects;
    std::vector<std::string> marker_ids;
    bool deletion_failed = false;  // the replaced source stayed; only noted
};

// Everything write_marks works with for one file.
struct WriteRequest {
    // When true, FFmpeg's MP4 copy comes first; this changes the working file's name, ExifTool's
    // arguments and how the result is placed.
    bool remux = false;
    StageContext stage;
    std::uint64_t size = 0;  // the source's
    std::string folder;
    std::string stem;
    std::string source;
    std::string exiftool;
    std::optional<std::string> ffmpeg;
    std::vector<std::string> keywords;
    std::optional<std::string> source_type;
    std::string extension;
    // A view into mark_one's local vector, so a request must not outlive that call.
    std::span<const MarkerDescriptor> selected;
    // Points into the batch's MarkContext; put_result_in_place reads the output choice through it.
    const MarkJobOptions* options = nullptr;
};

Result<void> copy_into_mp4(const WriteRequest& request, WorkFolder& work, std::string_view name) {
    // FFmpeg reads "name:" prefixes and a leading "-" as protocols and options: only checked
    // paths, and our own names inside the working folder, reach it.
    auto source = check_arg_path(request.source);
    if (!source) return std::unexpected(source.error());
    // The output may be spooled on a local disk; the source's size is what the spool's free-space
    // check asks for.
    auto output = FaststartOutput::prepare(work, name, request.size);
    if (!output) return std::unexpected(output.error());
    // FFmpeg runs in the output's folder and names its output by tool_name there, whether that
    // folder is the spool or the working folder.
    platform::CommandLine command{.program = *request.ffmpeg,
                                  .args = remux_arguments(*source, output->tool_name()),
                                  .folder = &output->folder()};
    auto run = platform::run_captured(command);
    if (!run) return std::unexpected(run_failure("ffmpeg", run.error()));
    if (!run->status.success()) return failure("无损转 MP4 失败: " + ffmpeg_error_tail(run->err));
    // A zero exit is not enough: a failed trailer or close at the end is still treated as a
    // failure.
    if (auto failed = ffmpeg_failed_write(run->err)) return failure("无损转 MP4 失败: " + *failed);
    // finish copies a spooled file into the working folder; before this, the working folder may
    // hold nothing under `name`.
    if (auto brought = output->finish(); !brought)
        return std::unexpected(std::move(brought.error()).prefixed("无损转 MP4 失败: "));
    auto written = work.held().info(name);
    // Checked in the working folder after finish: the entry must exist, be the job's own result
    // and not be empty.
    if (!written || !work.holds_result(name) || written->size == 0)
        return failure("无损转 MP4 失败: 未生成输出文件");
    return {};
}

Result<WriteWarnings> write_into(const WriteRequest& request, const WorkFolder& work,
                                 const std::string& written, std::string_view name) {
    // For a remux, ExifTool edits the MP4 copy in place, so the source path is neither checked nor
    // passed; otherwise ExifTool reads the checked source and writes a new file, which is why
    // makes_result is !remux.
    std::string source;
    if (!request.remux) {
        auto checked = check_arg_path(request.source);
        if (!checked) return std::unexpected(checked.error());
        source = std::move(*checked);
    }
    const auto marks = mark_args(request.keywords, request.source_type);
    return write_in_work_folder(work, {.exiftool = request.exiftool,
                                       .args = request.remux ? write_in_place_args(marks, written)
                                                             : write_copy_args(marks, written, source),
                                       .result = std::string(name),
                                       .makes_result = !request.remux,
                                       .failure_text = "exiftool 写入失败"});
}

Result<MarkOutcome> verify(const WriteRequest& request, const WorkFolder& work,
                           const std::string& written, const WriteWarnings& warnings) {
    // Reads the written file back with ExifTool in the working folder instead of trusting the
    // write's exit status.
    auto read = read_marks(request.exiftool, written, &work.held());
    if (!read) return std::unexpected(std::move(read.error()));
    auto detected = detect_markers(read->subjects, read->digital_source_type);
    // Every selected marker must be detected; on a miss the text carries up to three of the
    // write's warnings, which may show why ExifTool left the write undone.
    if (!carries_all_markers(request.selected, detected))
        return failure(with_warnings("写入后校验失败：未读到标记", warnings));
    return MarkOutcome{.final_path = {}, .subjects = std::move(read->subjects), .marker_ids = std::move(detected)};
}

// Where the result went, and whether the source it replaces refused to be deleted (only noted).
struct PlacedResult {
    std::string final_path;
    bool deletion_failed = false;
};

Result<PlacedResult> put_result_in_place(const WriteRequest& request, const WorkFolder& work,
                                         std::string_view written) {
    const platform::HeldFolder& from = work.held();
    const platform::HeldFolder& folder = work.source_folder();
    const std::string source_name(file_name(request.source).value_or(""));
    // Deletes the source once its marked replacement is in place. One that another program
    // removed first left nothing to delete.
    auto replaced = [&](std::string final_path) {
        auto removed = folder.remove_file(source_name);
        return PlacedResult{.final_path = std::move(final_path),
                            .deletion_failed = !removed && removed.error().kind != platform::ErrorKind::not_found};
    };
    switch (request.options->output) {
    // The result is flushed, given the source's exact permission bits and a free name of stem plus
    // MARKED_SUFFIX in the source folder; then the source is deleted.
    case MarkOutput::rename_overwrite: {
        if (auto flushed = flush_result(from, written); !flushed) return std::unexpected(flushed.error());
        // It takes the source's place, so it takes the source's permission bits too.
        if (auto copied = from.take_permissions(written, request.source, platform::Permissions::exact); !copied)
            return failure("覆盖源文件失败: " + copied.error().message);
        auto final_path = reserve_output_name(from, written, folder, request.stem, MARKED_SUFFIX, request.extension);
        if (!final_path) return std::unexpected(final_path.error());
        return replaced(std::move(*final_path));
    }
    case MarkOutput::overwrite: {
        // Without remux the result replaces the source under the source's own name, so no separate
        // deletion is needed.
        if (!request.remux) {
            if (auto moved = put_in_place(from, written, folder, source_name, request.source, "覆盖源文件失败: "); !moved)
                return std::unexpected(moved.error());
            return PlacedResult{.final_path = request.source};
        }
        // The copied container gives way to an MP4 of its name, which must not exist yet.
        const std::string target = request.stem + ".mp4";
        if (auto moved = put_in_new_place(from, written, folder, target, request.source, "覆盖源文件失败: "); !moved)
            return std::unexpected(moved.error());
        // The MP4 is placed under a new name beside the source, so the source is deleted
        // separately afterwards.
        return replaced(platform::join_path(request.folder, target));
    }
    case MarkOutput::new_copy:
        break;
    }
    // new_copy places a new marked file beside the source and leaves the source alone, so
    // deletion_failed stays false.
    auto final_path = place_new_copy(work, written, request.source, request.stem, MARKED_SUFFIX, request.extension);
    if (!final_path) return std::unexpected(final_path.error());
    return PlacedResult{.final_path = std::move(*final_path)};
}

// ExifTool can't yet write an MP4 or MOV written in fragments (browser and screen recordings,
// streaming captures); FFmpeg's copy into MP4 makes a regular one it writes.
bool refused_for_fragments(const Error& error) {
    // Matched as a substring of the error message, as ExifTool prints that line.
    return error.message.find("Error: Can't yet handle movie fragments") != std::string::npos;
}

// Writes into the job's working folder and moves the result out of it.
Result<MarkOutcome> write_marks(const WriteRequest& request, WorkFolder& work) {
    // For a remux, FFmpeg writes copy.mp4 and ExifTool then edits it; otherwise ExifTool writes
    // marked.<extension>, and the name's extension sets the type it writes.
    const std::string name = request.remux ? "copy.mp4" : "marked." + request.extension;
    // Taking the name as a file of the job lets the working folder's cleanup remove it if a later
    // step fails.
    auto written = work.tool_file(name);
    if (!written) return std::unexpected(written.error());
    if (request.remux) {
        // The stages are emitted in order (remuxing, writing, verifying), so progress follows
        // where a failure stopped.
        emit_stage(request.stage, MarkStage::remuxing);
        if (auto copied = copy_into_mp4(request, work, name); !copied) return std::unexpected(copied.error());
    }

    emit_stage(request.stage, MarkStage::writing);
    auto wrote = write_into(request, work, *written, name);
    if (!wrote) return std::unexpected(wrote.error());

    emit_stage(request.stage, MarkStage::verifying);
    auto outcome = verify(request, work, *written, *wrote);
    // A failed check returns as it is, since nothing has left the working folder yet.
    if (!outcome) return outcome;

    // Someone moved the folder away while the tools ran in it: nothing of it leaves.
    if (auto in_place = work.check_in_place(); !in_place) return std::unexpected(in_place.error());
    // Passes the entry's name, not the written path, because placement works on names within the
    // held folders.
    auto placed = put_result_in_place(request, work, name);
    if (!placed) return std::unexpected(placed.error());
    outcome->final_path = std::move(placed->final_path);
    outcome->deletion_failed = placed->deletion_failed;
    return outcome;
}

// Two notes "a" and "b" give "a · b"; no notes give an empty string.
std::string join_notes(const std::vector<std::string_view>& notes) {
    std::string joined;
    for (auto note : notes) {
        if (!joined.empty()) joined += " · ";
        joined += note;
    }
    return joined;
}

// A failed record carries no output, subjects or markers; remuxed says whether the MP4 route had
// been chosen.
MarkResult failed_mark_result(std::string path, bool remuxed, std::string text) {
    return MarkResult{.path = std::move(path), .status = MarkStatus::failed, .output_path = std::nullopt,
                      .subjects = {}, .marker_ids = {}, .remuxed = remuxed, .note = std::nullopt,
                      .error = std::move(text)};
}

MarkResult failed_mark_result(std::string path, bool remuxed, Error error) {
    // Goes through record_text, so a tool that the program ended gives the fixed cancellation
    // text.
    return failed_mark_result(std::move(path), remuxed, record_text(std::move(error)));
}

// Read-only inputs shared by both workers of a batch.
struct MarkContext {
    // Copied from mark_batch's arguments, so every job of the batch reads the same tools and
    // options.
    ToolPaths tools;
    MarkJobOptions options;
    // The batch size, sent with each file's index in its progress stages.
    std::uint64_t total = 0;
    ProgressSink progress;
};

MarkResult mark_one(const std::string& path, std::uint64_t index, const MarkContext& context) {
    const MarkJobOptions& options = context.options;
    std::vector<MarkerDescriptor> selected = selected_markers(options.marker_ids);
    // Checked before the selection, so without ExifTool every file gets that text even when
    // nothing is selected.
    if (!context.tools.exiftool) return failed_mark_result(path, false, std::string(NO_EXIFTOOL_TEXT));
    if (selected.empty()) return failed_mark_result(path, false, "未选择要写入的标记");

    auto source = open_source(path, context.tools);
    if (!source) return failed_mark_result(path, false, std::move(source.error()));
    ProbeRecord& record = source->record;

    // A file that already carries every selected marker is reported as already_marked with the
    // probe's subjects, and nothing is written.
    if (carries_all_markers(selected, record.marker_ids)) {
        return MarkResult{.path = path, .status = MarkStatus::already_marked, .output_path = std::nullopt,
                          .subjects = std::move(record.subjects), .marker_ids = std::move(record.marker_ids),
                          .remuxed = false, .note = "原文件已包含所选标记，无需处理", .error = std::nullopt};
    }

    // A file of a container ExifTool can't write goes the copy into MP4's way, where the user
    // allows it and FFmpeg is there.
    auto remux_refusal = [&]() -> std::optional<MarkResult> {
        if (!options.remux_unsupported)
            return failed_mark_result(path, false, "该格式需先无损转为 MP4，请勾选转换选项后重试");
        if (!context.tools.ffmpeg) return failed_mark_result(path, false, std::string(NO_FFMPEG_TO_REMUX_TEXT));
        return std::nullopt;
    };
    bool remux = false;
    if (record.category == Category::remux) {
        if (auto refused = remux_refusal()) return std::move(*refused);
        remux = true;
    } else if (record.category == Category::unsupported) {
        return failed_mark_result(path, false, "暂不支持的容器格式: " + record.file_type.value_or("未知"));
    }

    auto shortfall_of = [&](bool copied) {
        // A remux writes the MP4 copy as well as the marked file, so the source's size counts
        // twice; the saturating steps keep a huge size from wrapping.
        const std::uint64_t need = saturating_add(saturating_mul(source->size, copied ? 2 : 1), FREE_SPACE_MARGIN);
        return free_space_shortfall(source->folder, need);
    };
    // Failure records from here on carry the remux flag, so the record shows which route was
    // tried.
    if (auto shortfall = shortfall_of(remux)) return failed_mark_result(path, remux, *shortfall);

    WriteRequest request{.remux = remux,
                         .stage = {.progress = &context.progress, .path = path, .index = index, .total = context.total},
                         .size = source->size,
                         .folder = source->folder,
                         .stem = source->stem,
                         .source = path,
                         .exiftool = source->exiftool,
                         .ffmpeg = context.tools.ffmpeg,
                         .keywords = marker_keywords(selected),
                         .source_type = source_type_value(selected),
                         .extension = remux ? "mp4" : lowercase_extension(source->extension),
                         .selected = selected,
                         .options = &options};
    // Captures request by reference, so the retry below runs with the changed remux flag and
    // extension.
    auto write = [&] {
        return in_work_folder(source->folder, source->stem, WorkStep::mark, index,
                              [&](WorkFolder& work) { return write_marks(request, work); });
    };
    auto outcome = write();
    // Only a write without remux is retried, and only once; a remux write that fails the same way
    // fails the file.
    if (!outcome && !remux && refused_for_fragments(outcome.error())) {
        // Nothing was written: the file goes the copy into MP4's way, as a remux container does.
        if (auto refused = remux_refusal()) return std::move(*refused);
        remux = true;
        if (auto shortfall = shortfall_of(remux)) return failed_mark_result(path, remux, *shortfall);
        // Both change together: the flag selects the FFmpeg step and the in-place write, and the
        // extension names the new result.
        request.remux = true;
        request.extension = "mp4";
        outcome = write();
    }
    if (!outcome) return failed_mark_result(path, remux, std::move(outcome.error()));

    // Notes keep a fixed order: the remux note, then the output choice, then any failed deletion.
    std::vector<std::string_view> notes;
    if (remux) notes.push_back("已无损重封装为 MP4（字幕/章节等附加流未保留）");
    switch (options.output) {
    case MarkOutput::rename_overwrite: notes.push_back("已重命名为 _marked 并删除原文件"); break;
    case MarkOutput::overwrite:
        notes.push_back(remux ? "已替换源文件为同名 MP4" : "已覆盖源文件");
        break;
    case MarkOutput::new_copy: break;
    }
    if (outcome->deletion_failed) notes.push_back("原文件删除失败，请手动删除");
    std::optional<std::string> note;
    if (!notes.empty()) note = join_notes(notes);
    return MarkResult{.path = path, .status = MarkStatus::success, .output_path = std::move(outcome->final_path),
                      .subjects = std::move(outcome->subjects), .marker_ids = std::move(outcome->marker_ids),
                      .remuxed = remux, .note = std::move(note), .error = std::nullopt};
}

Result<std::vector<MarkResult>> run_mark_batch(std::span<const std::string> paths, const MarkContext& context) {
    // The third callable builds the record of a file whose job escaped with an internal fault;
    // mark_one gets each path with its index.
    return run_pool<MarkResult>(
        paths, [&](const std::string& path, std::size_t index) { return mark_one(path, index, context); },
        [](const std::string& path) { return failed_mark_result(path, false, std::string(INTERNAL_FAULT_TEXT)); },
        context.progress);
}

}  // namespace

// Copies the streams without re-encoding. Only video and audio are mapped, each optional so a file
// may lack either, and input 0's metadata is kept. +faststart puts the index first, -y lets FFmpeg
// replace the reserved output name, and -nostdin keeps it from reading input.
std::vector<std::string> remux_arguments(const std::string& source, const std::string& output) {
    return {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", source,
            "-map", "0:v?", "-map", "0:a?", "-map_metadata", "0",
            "-c", "copy", "-movflags", "+faststart", output};
}

Result<std::vector<MarkResult>> mark_batch(const AppHandle& app, std::span<const std::string> paths,
                                           const MarkJobOptions& options, const ToolPaths& tools) {
    // total is the batch's path count; the progress sink sends through the app's emitter.
    MarkContext context{.tools = tools, .options = options, .total = paths.size(), .progress = ProgressSink(app.emitter)};
    return run_mark_batch(paths, context);
}

}  // namespace nimbrel
