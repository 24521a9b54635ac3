#include "commands/transcode.hpp"


#include "pipeline/job.hpp"
#include "commands/arguments.hpp"
#include "records.hpp"
#include "tools.hpp"
#include "transcode/batch.hpp"
#include "transcode/encode.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace {

constexpr std::size_t TRANSCODE_LIMIT = 100;
constexpr std::string_view NO_FFMPEG = "未找到 ffmpeg，请重新安装应用";

// Used only when the shell offers no emitter: the batch still runs, nobody listens.
struct SilentEmitter final : EventEmitter {
    void emit(std::string_view, std::string) override {}
};

}  // namespace

CommandAnswer probe_transcode(const AppHandle& app, std::string_view args_json) {
    auto paths = decode_paths_arg("probe_transcode", args_json);
    if (!paths) return std::unexpected(paths.error());
    auto ffmpeg = locate_tools(app).ffmpeg;
    if (!ffmpeg) return std::unexpected(std::string(NO_FFMPEG));

    auto records = probe_video_batch(*paths, *ffmpeg);
    if (!records) return std::unexpected(records.error());
    return to_json(std::span<const TranscodeProbeRecord>(*records));
}

CommandAnswer transcode_videos(const AppHandle& app, std::string_view args_json) {
    auto args = decode_transcode_videos_args(args_json);
    if (!args) return std::unexpected(args.error());
    if (args->paths.empty()) return std::unexpected("请先选择要转码的视频");
    if (args->paths.size() > TRANSCODE_LIMIT)
        return std::unexpected("单次最多转码 " + std::to_string(TRANSCODE_LIMIT) + " 个文件，请分批");

    std::vector<std::string> unique = unique_paths(std::move(args->paths));

    const TranscodeOptions& options = args->options;
    auto settings = encode_settings(options.target_codec, options.quality, options.speed);
    if (!settings) return std::unexpected(settings.error());
    auto ffmpeg = locate_tools(app).ffmpeg;
    if (!ffmpeg) return std::unexpected(std::string(NO_FFMPEG));

    SilentEmitter silent;
    EventEmitter& emitter = app.emitter ? *app.emitter : silent;
    auto results = transcode_batch(*ffmpeg, unique, *settings, emitter);
    if (!results) return std::unexpected(results.error());
    return to_json(std::span<const TranscodeResult>(*results));
}

}  // namespace nimbrel
