#pragma once
// What a video is, read from FFmpeg's log: duration and the codecs of the first video and the
// first audio stream (and, for the encoder, of every audio stream). Used by the transcode page's
// probe and by the batch before it encodes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace nimbrel {

// "HH:MM:SS.frac" to seconds. Exactly three colon-separated decimal parts, each trimmed; no
// range limits (1:75:00 is 8100). None for anything else.
std::optional<double> parse_clock_seconds(std::string_view text);

// The codec named after `marker` ("Video: " or "Audio: ") on a trimmed "Stream #" line, lower
// case; none when the line is no stream line or names nothing.
std::optional<std::string> stream_codec(std::string_view line, std::string_view marker);

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The picture size ("499x479") that a "Stream #" video line gives after the codec, among the
// fields that ", " separates; none when it gives none.
std::optional<PictureSize> stream_picture_size(std::string_view line);

struct ProbeLog {
    std::optional<double> duration_sec;      // first "Duration:" line that parses
    std::optional<std::string> video_codec;  // first video stream that is not cover art
    std::optional<PictureSize> video_size;   // that stream's picture size
    std::optional<std::string> audio_codec;  // first audio stream
    // Every audio stream's, in the log's order; "" for one whose codec the line doesn't name.
    std::vector<std::string> audio_codecs;
};

// Reads FFmpeg's log (error output, already decoded as UTF-8).
ProbeLog read_probe_log(std::string_view log);

// FFmpeg's arguments for reading `source`'s streams: no output is named, so FFmpeg describes the
// input in its log and exits with an error. `source` is given as it is (check_arg_path's spelling).
std::vector<std::string> video_probe_arguments(const std::string& source);

// Runs FFmpeg on one file and reads its log. A failure of the file is carried in the record.
TranscodeProbeRecord probe_video(const std::string& ffmpeg, const std::string& path);

// The same, with what the encoder needs beyond the record: the video's picture size, when the
// log gives it, and the codec of every audio stream (the encoder maps them all). Error: what probe_video's record would say, ended by the program when the
// program ended FFmpeg or refused to start it.
struct ProbedVideo {
    TranscodeProbeRecord record;
    std::optional<PictureSize> video_size;
    std::vector<std::string> audio_codecs;
};
Result<ProbedVideo> probe_video_to_encode(const std::string& ffmpeg, const std::string& path);

// Probes `files` (the command's collected list) one after another, in their order.
std::vector<TranscodeProbeRecord> probe_video_batch(std::span<const std::string> files, const std::string& ffmpeg);

}  // namespace nimbrel
