/*
 * Bodies of the two transcode commands. Each decodes and checks its arguments, locates ffmpeg,
 * runs its batch on the calling task thread, and turns the batch's records into the JSON answer.
 */
#include "commands/transcode.hpp"

#include "commands/collect.hpp"
#include "commands/answer.hpp"
#include "commands/arguments.hpp"
#include "pipeline/job.hpp"
#include "pipeline/progress.hpp"
#include "core/records.hpp"
#include "tools.hpp"
#include "transcode/batch.hpp"
#include "transcode/encode.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

CommandAnswer probe_transcode(const AppHandle& app, std::string_view args_json) {
    auto paths = decode_paths_arg("probe_transcode", args_json);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto ffmpeg = locate_tools(app).ffmpeg;
    if (!ffmpeg) return refusal(std::string(NO_FFMPEG_TEXT));

    auto files = collect_input_paths(*paths, TRANSCODE_LIMIT, {VIDEO_EXTENSIONS});
    // A failure to collect is passed on unchanged as this command's rejection.
    if (!files) return std::unexpected(std::move(files.error()));
    return records_answer(probe_video_batch(*files, *ffmpeg));
}

CommandAnswer transcode_videos(const AppHandle& app, std::string_view args_json) {
    auto args = decode_transcode_videos_args(args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->paths.empty()) return refusal("请先选择要转码的视频");
    // The limit counts the paths as given, before duplicates are removed, so repeating one path
    // can push a request over it.
    if (args->paths.size() > TRANSCODE_LIMIT)
        return refusal(over_transcode_limit_text(TRANSCODE_LIMIT));

    std::vector<std::string> unique = unique_paths(std::move(args->paths));

    const TranscodeOptions& options = args->options;
    // The settings are checked before ffmpeg is looked for, so an invalid codec, quality or speed
    // is refused even where ffmpeg is missing.
    auto settings = encode_settings(options.target_codec, options.quality, options.speed);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto ffmpeg = locate_tools(app).ffmpeg;
    if (!ffmpeg) return refusal(std::string(NO_FFMPEG_TEXT));

    return records_answer(transcode_batch(*ffmpeg, unique, *settings, ProgressSink(app.emitter)));
}

}  // namespace nimbrel
