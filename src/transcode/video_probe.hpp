#pragma once
// What a video is, read from FFmpeg's log: duration and the codecs of the first video and the
// first audio stream. Used by the transcode page's probe and by the batch before it encodes.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// "HH:MM:SS.frac" to seconds. Exactly three colon-separated decimal parts, each trimmed; no
// range limits (1:75:00 is 8100). None for anything else.
std::optional<double> parse_clock_seconds(std::string_view text);

// The codec named after `marker` ("Video: " or "Audio: ") on a trimmed "Stream #" line, lower
// case; none when the line is no stream line or names nothing.
std::optional<std::string> stream_codec(std::string_view line, std::string_view marker);

struct ProbeLog {
    std::optional<double> duration_sec;      // first "Duration:" line that parses
    std::optional<std::string> video_codec;  // first video stream that is not cover art
    std::optional<std::string> audio_codec;  // first audio stream
};

// Reads FFmpeg's log (error output, already decoded as UTF-8).
ProbeLog read_probe_log(std::string_view log);

}  // namespace nimbrel
