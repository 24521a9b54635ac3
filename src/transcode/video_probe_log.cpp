#include "transcode/video_probe.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/text.hpp"

namespace nimbrel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Optional sign, digits with optional fraction and exponent, or inf/infinity/nan in any case.
std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -INFINITY : INFINITY;
    if (equals_ignoring_case(body, "nan")) return NAN;
    std::size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; decide between overflow and underflow.
        auto e = body.find_first_of("eE");
        bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
        value = tiny ? 0.0 : INFINITY;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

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
    for (std::string_view raw : split_lines(log)) {
        std::string line = platform::trim(raw);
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
