#include "commands/transcode.hpp"

#include <exception>

#include "pipeline/job.hpp"
#include "records.hpp"
#include "tools.hpp"
#include "transcode/batch.hpp"
#include "transcode/encode.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace {

constexpr std::size_t TRANSCODE_LIMIT = 100;
constexpr std::string_view NO_FFMPEG = "未找到 ffmpeg，请重新安装应用";

std::string fault_text(std::exception_ptr fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Used only when the shell offers no emitter: the batch still runs, nobody listens.
struct SilentEmitter final : EventEmitter {
    void emit(std::string_view, std::string) override {}
};

}  // namespace

std::expected<std::string, std::string> probe_transcode(const AppHandle& app, std::string_view args_json) {
    auto paths = decode_paths_arg("probe_transcode", args_json);
    if (!paths) return std::unexpected(paths.error());
    auto ffmpeg = locate_tools(app).ffmpeg;
    if (!ffmpeg) return std::unexpected(std::string(NO_FFMPEG));

    std::expected<std::vector<TranscodeProbeRecord>, std::string> records;
    try {
        records = probe_video_batch(*paths, *ffmpeg);
    } catch (...) {
        return std::unexpected("探测任务异常终止: " + fault_text(std::current_exception()));
    }
    if (!records) return std::unexpected(records.error());
    return to_json(std::span<const TranscodeProbeRecord>(*records));
}

std::expected<std::string, std::string> transcode_videos(const AppHandle& app, std::string_view args_json) {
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
    std::expected<std::vector<TranscodeResult>, std::string> results;
    try {
        results = transcode_batch(*ffmpeg, unique, *settings, emitter);
    } catch (...) {
        return std::unexpected("转码任务异常终止: " + fault_text(std::current_exception()));
    }
    if (!results) return std::unexpected(results.error());
    return to_json(std::span<const TranscodeResult>(*results));
}

namespace {

void answer(Responder& responder, std::expected<std::string, std::string> result) {
    if (result) responder.resolve(std::move(*result));
    else responder.reject(std::move(result.error()));
}

}  // namespace

void probe_transcode_command(const AppHandle& app, std::string_view args_json, std::unique_ptr<Responder> responder) {
    answer(*responder, probe_transcode(app, args_json));
}

void transcode_videos_command(const AppHandle& app, std::string_view args_json, std::unique_ptr<Responder> responder) {
    answer(*responder, transcode_videos(app, args_json));
}

}  // namespace nimbrel
