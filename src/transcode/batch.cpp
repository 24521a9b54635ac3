#include "transcode/batch.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "paths.hpp"
#include "pipeline/names.hpp"
#include "platform/fs.hpp"
#include "transcode/flags.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace {

constexpr std::uint64_t SPACE_MARGIN = 64ull * 1024 * 1024;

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
    EventEmitter& emitter;
};

// One file up to its record. `working` names the working file once encoding has begun, so a
// fault can still remove it.
TranscodeResult transcode_file(const Batch& batch, std::size_t index, std::string& working) {
    const std::string& path = batch.paths[index];
    if (transcode_cancel.load()) return cancelled_transcode_result(path);

    auto info = platform::file_info(path);
    if (!info || info->kind != platform::FileKind::regular)
        return failed_transcode_result(path, std::nullopt, "文件不存在或不可访问");
    std::string folder = parent_folder(path);
    if (folder.empty()) return failed_transcode_result(path, std::nullopt, "无法确定文件所在目录");

    TranscodeProbeRecord probe = probe_video(batch.ffmpeg, path);
    if (probe.error) return failed_transcode_result(path, std::nullopt, *probe.error);
    std::string codec = probe.video_codec.value_or("");
    Target target = target_of(batch.settings);
    if (codec == target.done_codec) {
        return {.path = path, .status = TranscodeStatus::skipped, .source_codec = codec,
                .note = "视频已是 " + std::string(target.label) + "，无需转换"};
    }

    std::uint64_t need = info->size > std::numeric_limits<std::uint64_t>::max() - SPACE_MARGIN
                             ? std::numeric_limits<std::uint64_t>::max()
                             : info->size + SPACE_MARGIN;
    // A failed query is passed over: the encode itself will fail if the disk fills up.
    if (auto available = platform::free_space(folder); available && *available < need) {
        return failed_transcode_result(path, codec, "磁盘空间不足：该文件处理约需 " +
                                                        std::to_string(need / (1024 * 1024)) + " MB 可用空间");
    }

    std::string stem = source_stem(path);
    std::string working_path = join_path(folder, working_file_name(stem, WorkStep::transcode, working_tag(index), "mp4"));
    if (auto claimed = claim_working_file(working_path); !claimed)
        return failed_transcode_result(path, codec, claimed.error());
    working = std::move(working_path);
    bool copy_audio = !probe.audio_codec ||
                      std::find(MP4_AUDIO.begin(), MP4_AUDIO.end(), *probe.audio_codec) != MP4_AUDIO.end();

    auto outcome = run_transcode({
        .ffmpeg = batch.ffmpeg,
        .source = path,
        .output = working,
        .settings = batch.settings,
        .audio = copy_audio ? AudioMode::copy : AudioMode::aac,
        .duration_sec = probe.duration_sec,
        .report =
            [&](std::optional<float> percent) {
                emit_transcode_progress(batch.emitter, {.path = path, .index = index, .total = batch.paths.size(),
                                                        .stage = TranscodeStage::encoding, .percent = percent});
            },
    });

    switch (outcome.kind) {
        case TranscodeRunOutcome::Kind::cancelled: {
            // A killed FFmpeg leaves a truncated but playable MP4: it must not survive.
            remove_temp_file(working);
            TranscodeResult result = cancelled_transcode_result(path);
            result.source_codec = codec;
            return result;
        }
        case TranscodeRunOutcome::Kind::failed:
            remove_temp_file(working);
            return failed_transcode_result(path, codec, outcome.message);
        case TranscodeRunOutcome::Kind::success: break;
    }

    auto written = platform::file_info(working);
    if (!written || written->size == 0) {
        remove_temp_file(working);
        return failed_transcode_result(path, codec, "转码失败：未生成输出文件");
    }
    auto final_path = reserve_output_name(working, folder, stem, target.suffix, "mp4");
    if (!final_path) {
        remove_temp_file(working);
        return failed_transcode_result(path, codec, final_path.error());
    }
    working.clear();
    std::string note = "已转为 " + std::string(target.label);
    if (!copy_audio) note += " · 音频不兼容 MP4，已转为 AAC";
    return {.path = path, .status = TranscodeStatus::success, .output_path = as_text(*final_path),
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

void emit_transcode_progress(EventEmitter& emitter, const TranscodeProgress& progress) {
    try {
        emitter.emit("transcode-progress", to_json(progress));
    } catch (...) {
        // The page may be gone; the batch goes on either way.
    }
}

std::expected<std::vector<TranscodeResult>, std::string> transcode_batch(const std::string& ffmpeg,
                                                                         std::span<const std::string> paths,
                                                                         const EncodeSettings& settings,
                                                                         EventEmitter& emitter) {
    if (transcode_busy.exchange(true)) return std::unexpected(std::string(TRANSCODE_BUSY_TEXT));
    BusyGuard guard;
    // A cancel asked for before this batch began is not meant for it.
    transcode_cancel.store(false);

    Batch batch{ffmpeg, paths, settings, emitter};
    std::vector<TranscodeResult> results;
    results.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string working;
        TranscodeResult result;
        try {
            result = transcode_file(batch, i, working);
        } catch (...) {
            // A fault of ours, not of the file: FFmpeg was killed on the way out; its working
            // file goes too.
            if (!working.empty()) remove_temp_file(working);
            result = failed_transcode_result(paths[i], std::nullopt, "处理过程中发生内部错误");
        }
        emit_transcode_progress(emitter, {.path = paths[i], .index = i, .total = paths.size(),
                                          .stage = end_stage(result.status)});
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace nimbrel
