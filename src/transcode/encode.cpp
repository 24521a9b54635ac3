#include "transcode/encode.hpp"

#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "core/paths.hpp"
#include "pipeline/ffmpeg_output.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "tools.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel {

namespace {

// Drains FFmpeg's error output on its own thread so FFmpeg never stalls on a full pipe, and gives
// its bytes as they came. When the run is left early (a throwing reporter), FFmpeg is killed so
// the drain ends and can be joined.
class ErrorReader {
public:
    explicit ErrorReader(std::shared_ptr<platform::Child> child)
        : child_(child), bytes_(std::make_shared<std::string>()) {
        thread_ = std::thread([child, bytes = bytes_] {
            try {
                for (;;) {
                    auto chunk = child->read_err();
                    if (!chunk || chunk->empty()) break;
                    *bytes += *chunk;
                }
            } catch (...) {
                // Out of memory: the run ends with what was read rather than the process.
            }
        });
    }
    ErrorReader(const ErrorReader&) = delete;
    ErrorReader& operator=(const ErrorReader&) = delete;
    ~ErrorReader() {
        if (!thread_.joinable()) return;
        child_->kill();
        thread_.join();
    }
    std::string join() {
        thread_.join();
        return std::move(*bytes_);
    }
    void detach() { thread_.detach(); }

private:
    std::shared_ptr<platform::Child> child_;
    std::shared_ptr<std::string> bytes_;
    std::thread thread_;
};

// FFmpeg's "-progress" output, a line at a time. FFmpeg's last line may lack its line feed.
class ProgressLines {
public:
    explicit ProgressLines(platform::Child& child) : child_(child) {}
    // The next line; none at the output's end or when a read failed.
    std::optional<std::string> next() {
        for (;;) {
            if (auto lf = pending_.find('\n'); lf != std::string::npos) {
                std::string line = pending_.substr(0, lf);
                if (line.ends_with('\r')) line.pop_back();
                pending_.erase(0, lf + 1);
                return line;
            }
            if (ended_) {
                if (pending_.empty()) return std::nullopt;
                return std::exchange(pending_, {});
            }
            auto chunk = child_.read_out(8192);
            if (!chunk) return std::nullopt;
            if (chunk->empty()) ended_ = true;
            else pending_ += *chunk;
        }
    }

private:
    platform::Child& child_;
    std::string pending_;
    bool ended_ = false;
};

}  // namespace

Result<EncodeSettings> encode_settings(std::string_view target_codec,
                                       const std::optional<std::string>& quality,
                                       const std::optional<std::string>& speed) {
    EncodeSettings settings;
    if (target_codec == "h264") settings.codec = VideoCodec::h264;
    else if (target_codec == "h265") settings.codec = VideoCodec::h265;
    else return refusal("未知的目标编码: " + std::string(target_codec));

    std::string_view q = quality ? std::string_view(*quality) : "balanced";
    int step;
    if (q == "high") step = 0;
    else if (q == "balanced") step = 1;
    else if (q == "compact") step = 2;
    else return refusal("未知的质量档位: " + std::string(q));
    // x265 reaches the same look about two steps higher than x264.
    const int base = settings.codec == VideoCodec::h265 ? 20 : 18;
    settings.crf = static_cast<std::uint8_t>(base + 4 * step);

    std::string_view s = speed ? std::string_view(*speed) : "medium";
    if (s == "fast") settings.preset = "faster";
    else if (s == "medium") settings.preset = "medium";
    else if (s == "slow") settings.preset = "slow";
    else return refusal("未知的速度档位: " + std::string(s));
    return settings;
}

std::vector<std::string> encode_arguments(const std::string& source, const std::string& output,
                                          const EncodeSettings& settings, AudioMode audio,
                                          std::optional<PictureSize> picture) {
    // "0:V:0" rather than "0:v:0": the first video stream that is not an attached picture, so
    // cover art is never encoded in place of the video.
    const bool h265 = settings.codec == VideoCodec::h265;
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", source,
                                     "-map", "0:V:0", "-map", "0:a?",
                                     "-c:v", h265 ? "libx265" : "libx264",
                                     "-crf", std::to_string(settings.crf), "-preset", settings.preset};
    // FFmpeg's pad works in whole chroma samples: on a 4:2:0 picture of odd size it would drop the
    // last column and row before padding. In 4:4:4 it keeps every pixel; the 4:2:0 of the encode
    // follows it.
    if (picture && (picture->width % 2 != 0 || picture->height % 2 != 0))
        args.insert(args.end(), {"-vf", "format=yuv444p,pad=ceil(iw/2)*2:ceil(ih/2)*2"});
    // Without it a 4:4:4 or RGB source gives a copy in a profile most players refuse.
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    if (h265) args.insert(args.end(), {"-tag:v", "hvc1", "-x265-params", "log-level=error"});
    if (audio == AudioMode::copy) args.insert(args.end(), {"-c:a", "copy"});
    else args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    args.insert(args.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", output});
    return args;
}

std::optional<float> PercentRule::on_line(std::string_view line) {
    if (line.size() < 9 || !line.starts_with("out_time=")) return std::nullopt;
    auto seconds = parse_clock_seconds(platform::trim(line.substr(9)));
    if (!seconds || !duration_ || !(*duration_ > 0)) return std::nullopt;
    double p = *seconds / *duration_ * 100.0;
    if (p < 0) p = 0;
    if (p > 100) p = 100;
    auto percent = static_cast<float>(p);
    std::int64_t whole = std::isnan(percent) ? 0 : static_cast<std::int64_t>(std::trunc(percent));
    if (whole <= last_whole_) return std::nullopt;
    last_whole_ = whole;
    return percent;
}

std::string error_tail(std::string_view err) {
    std::string tail = ffmpeg_error_tail(err);
    return tail.empty() ? "ffmpeg 未输出错误信息" : tail;
}

Result<void> run_transcode(const TranscodeRun& run) {
    const auto cancelled = [&run] { return run.cancel && run.cancel->raised(); };
    auto spawned = platform::Child::spawn({.program = run.ffmpeg,
                                           .args = encode_arguments(run.source, run.output, run.settings, run.audio,
                                                                    run.picture),
                                           .folder = run.folder,
                                           .cancel = run.cancel});
    if (!spawned && cancelled()) return std::unexpected(Error::cancelled("已取消"));
    if (!spawned) return std::unexpected(run_failure("ffmpeg", spawned.error()));
    // Shared with the error reader, which may outlive this call after a failed wait.
    auto child = std::make_shared<platform::Child>(std::move(*spawned));
    ErrorReader reader(child);

    if (run.report) run.report(run.duration_sec ? std::optional<float>(0.0f) : std::nullopt);
    PercentRule rule(run.duration_sec);
    ProgressLines lines(*child);
    while (auto line = lines.next()) {
        if (cancelled() || !platform::is_valid_utf8(*line)) break;
        if (auto percent = rule.on_line(*line); percent && run.report) run.report(percent);
    }
    child->close_out();

    auto status = child->wait();
    if (!status) reader.detach();
    // A cancel that arrives after FFmpeg's last progress line still counts.
    if (cancelled()) return std::unexpected(Error::cancelled("已取消"));
    if (!status) {
        std::string text = "等待 ffmpeg 退出失败: " + status.error().message;
        if (status.error().kind == platform::ErrorKind::cancelled) return std::unexpected(Error::ended_by_program(text));
        return failure(std::move(text));
    }
    const std::string err_bytes = reader.join();

    // The error text quoted is none when the bytes aren't UTF-8; a failed write is looked for in
    // the bytes themselves, which a name that isn't UTF-8 makes no less a failure.
    if (!status->success())
        return failure("转码失败: " + error_tail(platform::is_valid_utf8(err_bytes) ? err_bytes : std::string()));
    if (auto failed_write = ffmpeg_failed_write(err_bytes)) return failure("转码失败: " + *failed_write);
    if (!run.folder) {
        auto info = platform::file_info(run.output);
        if (!info || info->kind != platform::FileKind::regular) return failure("转码失败: 未生成输出文件");
    }
    return {};
}

}  // namespace nimbrel
