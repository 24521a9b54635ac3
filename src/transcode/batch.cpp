#include "transcode/batch.hpp"

#include <algorithm>
#include <array>

#include "paths.hpp"
#include "pipeline/job.hpp"
#include "pipeline/names.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "transcode/flags.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace {

// Audio an MP4 copy keeps as it is; anything else is converted to AAC.
constexpr std::array<std::string_view, 4> MP4_AUDIO = {"aac", "mp3", "ac3", "eac3"};

struct Target {
    std::string_view done_codec;  // probed name that needs no work
    std::string_view label;
    std::string_view suffix;
};

Target target_of(const EncodeSettings& settings) {
    if (settings.x265) return {"hevc", "H.265", "_h265"};
    return {"h264", "H.264", "_h264"};
}

// Clears both flags in this order when the batch ends, however it ends.
struct BusyGuard {
    ~BusyGuard() {
        transcode_cancel.store(false);
        transcode_busy.store(false);
    }
};

struct Batch {
    const std::string& ffmpeg;
    std::span<const std::string> paths;
    const EncodeSettings& settings;
    const ProgressSink& progress;
};

// One file up to its record. Its working file goes whatever happens, a fault included, unless it
// became the result.
TranscodeResult transcode_file(const Batch& batch, std::size_t index) {
    const std::string& path = batch.paths[index];
    if (transcode_cancel.load()) return cancelled_transcode_result(path);

    auto source = check_source(path);
    if (!source) return failed_transcode_result(path, std::nullopt, std::move(source.error()));
    const std::string& folder = source->folder;

    TranscodeProbeRecord probe = probe_video(batch.ffmpeg, path);
    if (probe.error) return failed_transcode_result(path, std::nullopt, *probe.error);
    std::string codec = probe.video_codec.value_or("");
    Target target = target_of(batch.settings);
    if (codec == target.done_codec) {
        return {.path = path, .status = TranscodeStatus::skipped, .source_codec = codec,
                .note = "视频已是 " + std::string(target.label) + "，无需转换"};
    }

    if (auto shortfall = free_space_shortfall(folder, saturating_add(source->size, FREE_SPACE_MARGIN)))
        return failed_transcode_result(path, codec, std::move(*shortfall));

    std::string stem = source_stem(path);
    auto working =
        WorkingFile::claim(join_path(folder, working_file_name(stem, WorkStep::transcode, working_tag(index), "mp4")));
    if (!working) return failed_transcode_result(path, codec, std::move(working.error()));
    bool copy_audio = !probe.audio_codec ||
                      std::find(MP4_AUDIO.begin(), MP4_AUDIO.end(), *probe.audio_codec) != MP4_AUDIO.end();

    // FFmpeg reads a relative "name:…" as a protocol; it gets the spellings the path check gives.
    auto source_arg = check_arg_path(path);
    if (!source_arg) return failed_transcode_result(path, codec, std::move(source_arg.error()));
    auto output_arg = check_arg_path(working->path());
    if (!output_arg) return failed_transcode_result(path, codec, std::move(output_arg.error()));
    auto outcome = run_transcode({
        .ffmpeg = batch.ffmpeg,
        .source = *source_arg,
        .output = *output_arg,
        .settings = batch.settings,
        .audio = copy_audio ? AudioMode::copy : AudioMode::aac,
        .duration_sec = probe.duration_sec,
        .report =
            [&](std::optional<float> percent) {
                batch.progress.report(TranscodeProgress{.path = path, .index = index, .total = batch.paths.size(),
                                                        .stage = TranscodeStage::encoding, .percent = percent});
            },
    });

    switch (outcome.kind) {
        case TranscodeRunOutcome::Kind::cancelled: {
            // A killed FFmpeg leaves a truncated but playable MP4: it must not survive (the
            // working file's value removes it).
            TranscodeResult result = cancelled_transcode_result(path);
            result.source_codec = codec;
            return result;
        }
        case TranscodeRunOutcome::Kind::failed:
            return failed_transcode_result(path, codec, outcome.message);
        case TranscodeRunOutcome::Kind::success: break;
    }

    auto written = platform::file_info(working->path());
    if (!written || written->size == 0) return failed_transcode_result(path, codec, "转码失败：未生成输出文件");
    auto final_path = reserve_output_name(working->path(), folder, stem, target.suffix, "mp4");
    if (!final_path) return failed_transcode_result(path, codec, final_path.error());
    working->release();
    std::string note = "已转为 " + std::string(target.label);
    if (!copy_audio) note += " · 音频不兼容 MP4，已转为 AAC";
    return {.path = path, .status = TranscodeStatus::success, .output_path = platform::lossy_utf8(*final_path),
            .output_size = written->size, .source_codec = codec, .note = std::move(note)};
}

}  // namespace

TranscodeResult failed_transcode_result(std::string path, std::optional<std::string> source_codec,
                                        std::string error) {
    return {.path = std::move(path), .status = TranscodeStatus::failed, .source_codec = std::move(source_codec),
            .error = std::move(error)};
}

TranscodeResult cancelled_transcode_result(std::string path) {
    return {.path = std::move(path), .status = TranscodeStatus::cancelled, .note = "已取消"};
}

Result<std::vector<TranscodeResult>> transcode_batch(const std::string& ffmpeg, std::span<const std::string> paths,
                                                     const EncodeSettings& settings, const ProgressSink& progress) {
    if (transcode_busy.exchange(true)) return std::unexpected(std::string(TRANSCODE_BUSY_TEXT));
    BusyGuard guard;
    // A cancel asked for before this batch began is not meant for it.
    transcode_cancel.store(false);

    Batch batch{ffmpeg, paths, settings, progress};
    std::vector<TranscodeResult> results;
    results.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        TranscodeResult result;
        try {
            result = transcode_file(batch, i);
        } catch (...) {
            // A fault of ours, not of the file: FFmpeg was killed on the way out, and its working
            // file went as the job's stack unwound.
            result = failed_transcode_result(paths[i], std::nullopt, std::string(INTERNAL_FAULT_TEXT));
        }
        progress.report(TranscodeProgress{.path = paths[i], .index = i, .total = paths.size(),
                                          .stage = end_stage(result.status)});
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace nimbrel
