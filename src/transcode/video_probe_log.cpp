/*
 * Reads FFmpeg's probe log: clock times to seconds, a stream line's codec and picture size, and a
 * whole log into a ProbeLog. read_probe_log walks the trimmed lines once, taking the first
 * Duration that parses, the first video stream that is not cover art along with its size, and
 * every audio stream's codec in order.
 */
#include "transcode/video_probe.hpp"

#include <charconv>
#include <system_error>
#include <vector>

#include "platform/text.hpp"
#include "core/decimal.hpp"
#include "tools.hpp"

namespace nimbrel {

// Splits at every colon, so "1:2:3:4" gives four parts and none; "00:01:30.5" gives 0*3600 + 1*60
// + 30.5 = 90.5.
std::optional<double> parse_clock_seconds(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    double value[3];
    for (int i = 0; i < 3; ++i) {
        auto parsed = parse_decimal(platform::trim(parts[i]));
        if (!parsed) return std::nullopt;
        value[i] = *parsed;
    }
    return value[0] * 3600 + value[1] * 60 + value[2];
}

std::optional<std::string> stream_codec(std::string_view line, std::string_view marker) {
    if (!line.starts_with("Stream #")) return std::nullopt;
    auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    // Cutting at a second marker first keeps the name inside this marker's field; then "Video:
    // H264 (High)" stops at the space and gives "h264".
    rest = rest.substr(0, rest.find(marker));
    rest = rest.substr(0, rest.find_first_of("\t (,"));
    if (rest.empty()) return std::nullopt;
    return platform::to_lower(rest);
}

std::optional<PictureSize> stream_picture_size(std::string_view line) {
    if (!line.starts_with("Stream #")) return std::nullopt;
    auto at = line.find("Video: ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at);
    // "Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709), 1920x1080 [SAR 1:1 DAR 16:9], ..."
    for (auto comma = rest.find(", "); comma != std::string_view::npos; comma = rest.find(", ", comma + 1)) {
        // Each field after ", " is tried: "yuv420p(tv" fails at its first digit, "1920x1080 [SAR"
        // gives 1920 and 1080.
        std::string_view field = rest.substr(comma + 2);
        const char* const end = field.data() + field.size();
        PictureSize size;
        auto [after_width, width_error] = std::from_chars(field.data(), end, size.width);
        if (width_error != std::errc{} || after_width == end || *after_width != 'x') continue;
        auto [after_height, height_error] = std::from_chars(after_width + 1, end, size.height);
        if (height_error != std::errc{} || after_height == after_width + 1) continue;
        // The height must end the text or meet a space or comma, so "1920x1080p" is skipped.
        if (after_height != end && *after_height != ' ' && *after_height != ',') continue;
        if (size.width == 0 || size.height == 0) continue;
        return size;
    }
    return std::nullopt;
}

ProbeLog read_probe_log(std::string_view log) {
    ProbeLog found;
    for (const std::string& line : trimmed_lines(log)) {
        if (!found.duration_sec && line.starts_with("Duration:")) {
            std::string_view clock = std::string_view(line).substr(9);
            // The clock is the text before the first comma; one that fails leaves the duration
            // empty, so a later Duration line can still set it.
            clock = clock.substr(0, clock.find(','));
            found.duration_sec = parse_clock_seconds(platform::trim(clock));
        }
        // Cover art is listed as a video stream; encoding it would make a one-frame "video".
        if (!found.video_codec && line.find("(attached pic)") == std::string::npos) {
            // Retried on every line until one names a video codec; the size comes from that same
            // line only.
            found.video_codec = stream_codec(line, "Video: ");
            if (found.video_codec) found.video_size = stream_picture_size(line);
        }
        if (line.starts_with("Stream #") && line.find("Audio: ") != std::string::npos) {
            auto codec = stream_codec(line, "Audio: ");
            // audio_codec takes the first audio line that names a codec, while each audio line
            // adds one entry, so audio_codecs counts the streams.
            if (!found.audio_codec) found.audio_codec = codec;
            found.audio_codecs.push_back(codec.value_or(""));
        }
    }
    return found;
}

}  // namespace nimbrel
