#pragma once
// One FFmpeg encoding run: the encoder settings of a batch, the command line, progress from
// FFmpeg's "-progress" output, cancellation and the outcome.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace platform {
class Cancel;
class HeldFolder;
}

enum class VideoCodec {
    h264,  // libx264
    h265,  // libx265
};

struct EncodeSettings {
    std::string preset;  // x264/x265 preset
    VideoCodec codec = VideoCodec::h264;
    std::uint8_t crf = 0;
};

// The page's three choices to settings; an unknown value gives the rejection text, checked in
// the order target, quality, speed. Absent quality is "balanced", absent speed "medium".
Result<EncodeSettings> encode_settings(std::string_view target_codec,
                                       const std::optional<std::string>& quality,
                                       const std::optional<std::string>& speed);

enum class AudioMode { copy, aac };

// Arguments after the program name, in FFmpeg's order. Both encoders write 8-bit 4:2:0, the
// form every player takes; a picture of odd width or height (`picture`, as the probe read it) is
// padded to even by one line of black at the right or bottom, which 4:2:0 needs.
std::vector<std::string> encode_arguments(const std::string& source, const std::string& output,
                                          const EncodeSettings& settings, AudioMode audio,
                                          std::optional<PictureSize> picture = std::nullopt);

// Turns "out_time=" lines into percentages, at most once per whole percent (the report of 0 at
// the start does not count, so the first line reports even when its whole part is 0).
class PercentRule {
public:
    explicit PercentRule(std::optional<double> duration_sec) : duration_(duration_sec) {}
    // The percent to report for this progress line, if any.
    std::optional<float> on_line(std::string_view line);

private:
    std::optional<double> duration_;
    std::int64_t last_whole_ = -1;
};

// FFmpeg's error tail (ffmpeg_error_tail), or "ffmpeg 未输出错误信息" when it has none.
std::string error_tail(std::string_view err);

// Takes a percent, or none when the duration is unknown.
using ProgressReporter = std::function<void(std::optional<float> percent)>;

struct TranscodeRun {
    std::string ffmpeg;
    std::string source;
    std::string output;  // the working file
    // Where FFmpeg runs, when given: `output` is then what it calls its file there
    // (HeldFolder::tool_name), and the caller checks the file by the folder's handle.
    const platform::HeldFolder* folder = nullptr;
    EncodeSettings settings;
    AudioMode audio = AudioMode::copy;
    std::optional<double> duration_sec;
    std::optional<PictureSize> picture;  // the source's, as the probe read it
    ProgressReporter report;
    const platform::Cancel* cancel = nullptr;  // FFmpeg is started with it; none: never cancelled
};

// Runs FFmpeg once, on the calling thread (reports come from it, in order); its error output is
// drained on a thread of its own. Raising `cancel` ends FFmpeg at once wherever the run is, before
// its first progress line too, or keeps it from starting; no report follows the one during which
// it was raised, and a cancel after FFmpeg's last line still counts. `source` and `output` are
// given to FFmpeg as they are: the caller passes check_arg_path's spellings. The caller owns the
// output file, whatever the outcome. Errors: cancelled ("已取消") for a cancel, ended by the
// program when the program ended FFmpeg or refused to start it (run_failure's text, or
// "等待 ffmpeg 退出失败: …"), else failed: "转码失败: " and FFmpeg's last lines or the failed
// write, "转码失败: 未生成输出文件", run_failure's.
Result<void> run_transcode(const TranscodeRun& run);

}  // namespace nimbrel
