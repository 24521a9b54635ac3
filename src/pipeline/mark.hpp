#pragma once
// The per-file work of marking: re-probe, short cuts, container and free-space rules, the copy
// into MP4 for containers ExifTool can't write, the write into the job's working folder, the
// read-back check and the move into place. A source is never written in place.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"
#include "error.hpp"
#include "pipeline/ffmpeg_output.hpp"
#include "pipeline/job.hpp"
#include "pipeline/pool.hpp"
#include "pipeline/progress.hpp"
#include "records.hpp"
#include "tools.hpp"

namespace nimbrel {

// Read-only inputs shared by both workers of a batch.
struct MarkContext {
    ToolPaths tools;
    MarkJobOptions options;
    std::uint64_t total = 0;
    ProgressSink progress;
};

// Every file of the batch, in list order: one worker, or two for two or more files. Progress
// goes to the page through `app.emitter`. Fails only as run_pool does (an abnormal end).
Result<std::vector<MarkResult>> mark_batch(const AppHandle& app, std::span<const std::string> paths,
                                           const MarkJobOptions& options, const ToolPaths& tools);
// The same with the context given whole.
Result<std::vector<MarkResult>> run_mark_batch(std::span<const std::string> paths, const MarkContext& context);

// One file from its first check to its result; reports the working stages, not the end stage.
MarkResult mark_one(const std::string& path, std::uint64_t index, const MarkContext& context);

MarkResult failed_mark_result(std::string path, bool remuxed, std::string error);

// FFmpeg's arguments for the copy into MP4 without re-encoding: every video and audio stream and
// the container's global tags (FFmpeg drops the recording date unless "-map_metadata" is given).
// The log is held to errors, so its last lines say why a copy failed, not which streams it mapped.
std::vector<std::string> remux_arguments(const std::string& source, const std::string& output);

}  // namespace nimbrel
