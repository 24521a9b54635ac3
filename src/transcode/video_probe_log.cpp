#include "transcode/video_probe.hpp"

#include <vector>

#include "platform/text.hpp"
#include "decimal.hpp"
#include "tools.hpp"

namespace nimbrel {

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
    rest = rest.substr(0, rest.find(marker));
    rest = rest.substr(0, rest.find_first_of("\t (,"));
    if (rest.empty()) return std::nullopt;
    return platform::to_lower(rest);
}

ProbeLog read_probe_log(std::string_view log) {
    ProbeLog found;
    for (const std::string& line : trimmed_lines(log)) {
        if (!found.duration_sec && line.starts_with("Duration:")) {
            std::string_view clock = std::string_view(line).substr(9);
            clock = clock.substr(0, clock.find(','));
            found.duration_sec = parse_clock_seconds(platform::trim(clock));
        }
        // Cover art is listed as a video stream; encoding it would make a one-frame "video".
        if (!found.video_codec && line.find("(attached pic)") == std::string::npos)
            found.video_codec = stream_codec(line, "Video: ");
        if (!found.audio_codec) found.audio_codec = stream_codec(line, "Audio: ");
    }
    return found;
}

}  // namespace nimbrel
