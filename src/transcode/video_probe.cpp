#include "transcode/video_probe.hpp"

#include "commands/collect.hpp"
#include "tools.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace nimbrel {

TranscodeProbeRecord probe_video(const std::string& ffmpeg, const std::string& path) {
    return probe_video_to_encode(ffmpeg, path).record;
}

ProbedVideo probe_video_to_encode(const std::string& ffmpeg, const std::string& path) {
    ProbedVideo probed{.record = {.path = path, .name = display_name(path)}, .video_size = std::nullopt};
    TranscodeProbeRecord& record = probed.record;
    auto info = platform::file_info(path);
    if (!info || info->size == 0) {
        record.error = "文件不存在或为空";
        return probed;
    }
    record.size = info->size;
    if (auto unnamed = name_encoding_error(path)) {
        record.error = std::string(*unnamed);
        return probed;
    }
    // FFmpeg reads a relative "name:..." as a protocol URL; only absolute paths reach it.
    auto spelled = check_arg_path(path);
    if (!spelled) {
        record.error = spelled.error();
        return probed;
    }
    auto run = platform::run_captured({ffmpeg, video_probe_arguments(*spelled)});
    if (!run) {
        ToolFailure failure = start_failure("ffmpeg", run.error());
        record.error = std::move(failure.text);
        probed.ended_by_program = failure.ended_by_program;
        return probed;
    }
    // No output file is named, so FFmpeg always fails; only its log matters.
    ProbeLog log = read_probe_log(platform::lossy_utf8(run->err));
    if (!log.video_codec) {
        record.error = "未找到视频流（不是有效的视频文件）";
        probed.ended_by_program = run->status.ended_by_program;
        return probed;
    }
    record.duration_sec = log.duration_sec;
    record.video_codec = std::move(log.video_codec);
    record.audio_codec = std::move(log.audio_codec);
    probed.video_size = log.video_size;
    return probed;
}

std::vector<std::string> video_probe_arguments(const std::string& source) {
    return {"-hide_banner", "-nostdin", "-i", source};
}

Result<std::vector<TranscodeProbeRecord>> probe_video_batch(
    std::span<const std::string> paths, const std::string& ffmpeg) {
    auto files = collect_input_paths(paths, TRANSCODE_LIMIT, {VIDEO_EXTENSIONS});
    if (!files) return std::unexpected(Error::refused(std::move(files.error())));
    std::vector<TranscodeProbeRecord> records;
    records.reserve(files->size());
    for (const auto& file : *files) records.push_back(probe_video(ffmpeg, file));
    return records;
}

}  // namespace nimbrel
