#include "transcode/batch.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/paths.hpp"
#include "pipeline/faststart.hpp"
#include "pipeline/job.hpp"
#include "pipeline/names.hpp"
#include "pipeline/work_folder.hpp"
#include "platform/text.hpp"
#include "transcode/flags.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace {

// Audio an MP4 copy keeps as it is; anything else is converted to AAC.
constexpr std::array<std::string_view, 4> MP4_AUDIO = {"aac", "mp3", "ac3", "eac3"};

// Every audio stream is mapped, so the copy holds only when an MP4 keeps each of them.
bool copies_audio(std::span<const std::string> codecs) {
    return std::all_of(codecs.begin(), codecs.end(), [](const std::string& codec) {
        return std::find(MP4_AUDIO.begin(), MP4_AUDIO.end(), codec) != MP4_AUDIO.end();
    });
}

struct Target {
    std::string_view done_codec;  // probed name that needs no work
    std::string_view label;
    std::string_view suffix;
};

Target target_of(const EncodeSettings& settings) {
    switch (settings.codec) {
    case VideoCodec::h265: return {"hevc", "H.265", "_h265"};
    case VideoCodec::h264: break;
    }
    return {"h264", "H.264", "_h264"};
}

// Clears both flags in this order when the batch ends, however it ends.
struct BusyGuard {
    ~BusyGuard() {
        transcode_cancel.clear();
        transcode_busy.store(false);
    }
};

struct Batch {
    const std::string& ffmpeg;
    std::span<const std::string> paths;
    const EncodeSettings& settings;
    const ProgressSink& progress;
};

// One file that needs encoding, as the batch has found it.
struct EncodeJob {
    const Batch& batch;
    std::size_t index;
    const std::string& path;
    const std::string& codec;
    Target target;
    std::string stem;
    std::uint64_t size;  // the source's
    bool copy_audio;
    std::optional<double> duration_sec;
    std::optional<PictureSize> picture;
};

// The user's cancel, or the program ending FFmpeg to close or to restart: the file's record says
// "cancelled" either way.
bool is_cancel(const Error& error) {
    return error.kind == Error::Kind::cancelled || error.kind == Error::Kind::ended_by_program;
}

// FFmpeg writes into the job's working folder; only a plain file of ours that it wrote leaves
// the folder, as the result.
Result<TranscodeResult> encode_in(const EncodeJob& job, WorkFolder& work) {
    const std::string name = "encoded.mp4";
    // FFmpeg reads a relative "name:…" as a protocol; it gets the spelling the path check gives.
    auto source = check_arg_path(job.path);
    if (!source) return std::unexpected(source.error());
    if (auto taken = work.tool_file(name); !taken) return std::unexpected(taken.error());
    auto output = FaststartOutput::prepare(work, name, job.size);
    if (!output) return std::unexpected(output.error());
    const Batch& batch = job.batch;
    auto encoded = run_transcode({
        .ffmpeg = batch.ffmpeg,
        .source = *source,
        .output = output->tool_name(),
        .folder = &output->folder(),
        .settings = batch.settings,
        .audio = job.copy_audio ? AudioMode::copy : AudioMode::aac,
        .duration_sec = job.duration_sec,
        .picture = job.picture,
        .report =
            [&](std::optional<float> percent) {
                batch.progress.report(TranscodeProgress{.path = job.path, .index = job.index,
                                                        .total = batch.paths.size(),
                                                        .stage = TranscodeStage::encoding, .percent = percent});
            },
        .cancel = &transcode_cancel,
    });
    // A killed FFmpeg leaves a truncated but playable MP4: it goes with the working folder.
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (auto brought = output->finish(); !brought)
        return std::unexpected(std::move(brought.error()).prefixed("转码失败: "));

    auto written = work.held().info(name);
    if (!written || !work.holds_result(name) || written->size == 0)
        return failure("转码失败：未生成输出文件");
    // Someone moved the folder away while FFmpeg ran in it: nothing of it leaves.
    if (auto in_place = work.check_in_place(); !in_place) return std::unexpected(in_place.error());
    auto final_path = place_new_copy(work, name, job.path, job.stem, job.target.suffix, "mp4");
    if (!final_path) return std::unexpected(final_path.error());
    std::string note = "已转为 " + std::string(job.target.label);
    if (!job.copy_audio) note += " · 音频不兼容 MP4，已转为 AAC";
    return TranscodeResult{.path = job.path, .status = TranscodeStatus::success,
                           .output_path = platform::lossy_utf8(*final_path), .output_size = written->size,
                           .source_codec = job.codec, .note = std::move(note)};
}

// One file up to its record. Its working folder goes whatever happens, a fault included, with
// FFmpeg's file in it unless that became the result.
TranscodeResult transcode_file(const Batch& batch, std::size_t index) {
    const std::string& path = batch.paths[index];
    if (transcode_cancel.raised()) return cancelled_transcode_result(path);

    auto source = check_source(path);
    if (!source) return failed_transcode_result(path, std::nullopt, std::move(source.error().message));
    const std::string& folder = source->folder;

    auto probed = probe_video_to_encode(batch.ffmpeg, path);
    if (!probed && is_cancel(probed.error())) return cancelled_transcode_result(path);
    if (!probed) return failed_transcode_result(path, std::nullopt, std::move(probed.error().message));
    const TranscodeProbeRecord& probe = probed->record;
    std::string codec = probe.video_codec.value_or("");
    Target target = target_of(batch.settings);
    if (codec == target.done_codec) {
        return {.path = path, .status = TranscodeStatus::skipped, .source_codec = codec,
                .note = "视频已是 " + std::string(target.label) + "，无需转换"};
    }

    if (auto shortfall = free_space_shortfall(folder, saturating_add(source->size, FREE_SPACE_MARGIN)))
        return failed_transcode_result(path, codec, std::move(*shortfall));

    EncodeJob job{.batch = batch, .index = index, .path = path, .codec = codec, .target = target,
                  .stem = source_stem(path), .size = source->size,
                  .copy_audio = copies_audio(probed->audio_codecs),
                  .duration_sec = probe.duration_sec, .picture = probed->video_size};
    auto encoded = in_work_folder(folder, job.stem, WorkStep::transcode, index,
                                  [&](WorkFolder& work) { return encode_in(job, work); });
    if (!encoded) {
        if (is_cancel(encoded.error())) return cancelled_transcode_result(path, codec);
        return failed_transcode_result(path, codec, std::move(encoded.error().message));
    }
    return std::move(*encoded);
}

}  // namespace

TranscodeResult failed_transcode_result(std::string path, std::optional<std::string> source_codec,
                                        std::string error) {
    return {.path = std::move(path), .status = TranscodeStatus::failed, .source_codec = std::move(source_codec),
            .error = std::move(error)};
}

TranscodeResult cancelled_transcode_result(std::string path, std::optional<std::string> source_codec) {
    return {.path = std::move(path), .status = TranscodeStatus::cancelled, .source_codec = std::move(source_codec),
            .note = "已取消"};
}

Result<std::vector<TranscodeResult>> transcode_batch(const std::string& ffmpeg, std::span<const std::string> paths,
                                                     const EncodeSettings& settings, const ProgressSink& progress) {
    if (transcode_busy.exchange(true)) return refusal(std::string(TRANSCODE_BUSY_TEXT));
    BusyGuard guard;
    // A cancel asked for before this batch began is not meant for it.
    transcode_cancel.clear();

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
