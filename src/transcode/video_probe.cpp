#include "transcode/video_probe.hpp"

#include "tools.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

// Fills in what the file and FFmpeg's log say of it; the rest of the log, or why there is none.
Result<ProbeLog> probe_into(TranscodeProbeRecord& record, const std::string& ffmpeg,
                            const std::string& path) {
    auto info = platform::file_info(path);
    if (!info || info->size == 0) return refusal("文件不存在或为空");
    record.size = info->size;
    if (auto unnamed = name_encoding_error(path)) return refusal(std::string(*unnamed));
    // FFmpeg reads a relative "name:..." as a protocol URL; only absolute paths reach it.
    auto spelled = check_arg_path(path);
    if (!spelled) return std::unexpected(std::move(spelled.error()));
    auto run = platform::run_captured({ffmpeg, video_probe_arguments(*spelled)});
    if (!run) return std::unexpected(run_failure("ffmpeg", run.error()));
    // No output file is named, so FFmpeg always fails; only its log matters.
    ProbeLog log = read_probe_log(platform::lossy_utf8(run->err));
    if (!log.video_codec) return failure("未找到视频流（不是有效的视频文件）");
    record.duration_sec = log.duration_sec;
    record.video_codec = std::move(log.video_codec);
    record.audio_codec = log.audio_codec;
    return log;
}

}  // namespace

TranscodeProbeRecord probe_video(const std::string& ffmpeg, const std::string& path) {
    TranscodeProbeRecord record{.path = path, .name = display_name(path)};
    if (auto probed = probe_into(record, ffmpeg, path); !probed) record.error = std::move(probed.error().message);
    return record;
}

Result<ProbedVideo> probe_video_to_encode(const std::string& ffmpeg, const std::string& path) {
    ProbedVideo probed{.record = {.path = path, .name = display_name(path)}, .video_size = std::nullopt,
                       .audio_codecs = {}};
    auto log = probe_into(probed.record, ffmpeg, path);
    if (!log) return std::unexpected(std::move(log.error()));
    probed.video_size = log->video_size;
    probed.audio_codecs = std::move(log->audio_codecs);
    return probed;
}

std::vector<std::string> video_probe_arguments(const std::string& source) {
    return {"-hide_banner", "-nostdin", "-i", source};
}

std::vector<TranscodeProbeRecord> probe_video_batch(std::span<const std::string> files, const std::string& ffmpeg) {
    std::vector<TranscodeProbeRecord> records;
    records.reserve(files.size());
    for (const auto& file : files) records.push_back(probe_video(ffmpeg, file));
    return records;
}

}  // namespace nimbrel
