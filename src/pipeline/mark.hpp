#pragma once
// The per-file work of marking: re-probe, short cuts, container and free-space rules, the copy
// into MP4 for containers ExifTool can't write, the write into the job's working folder, the
// read-back check and the move into place. A source is never written in place.
#include <span>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "tools.hpp"

namespace nimbrel {

// Every file of the batch, in list order: one worker, or two for two or more files. Progress
// goes to the page through `app.emitter`. Fails only as run_pool does (an abnormal end).
Result<std::vector<MarkResult>> mark_batch(const AppHandle& app, std::span<const std::string> paths,
                                           const MarkJobOptions& options, const ToolPaths& tools);

// FFmpeg's arguments for the copy into MP4 without re-encoding: every video and audio stream and
// the container's global tags (FFmpeg drops the recording date unless "-map_metadata" is given).
// The log is held to errors, so its last lines say why a copy failed, not which streams it mapped.
std::vector<std::string> remux_arguments(const std::string& source, const std::string& output);

}  // namespace nimbrel
