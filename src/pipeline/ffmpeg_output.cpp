#include "pipeline/ffmpeg_output.hpp"

#include <vector>

#include "platform/text.hpp"

namespace nimbrel {

namespace {

std::vector<std::string> trimmed_lines(std::string_view stderr_bytes) {
    std::string text = platform::lossy_utf8(stderr_bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string trimmed = platform::trim(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (!out.empty()) out += " | ";
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string ffmpeg_error_tail(std::string_view stderr_bytes) {
    auto lines = trimmed_lines(stderr_bytes);
    return joined(lines, lines.size() > 4 ? lines.size() - 4 : 0);
}

std::optional<std::string> ffmpeg_failed_write(std::string_view stderr_bytes) {
    std::vector<std::string> failed;
    for (auto& line : trimmed_lines(stderr_bytes))
        if (line.find("Error writing trailer") != std::string::npos || line.find("Error closing file") != std::string::npos)
            failed.push_back(std::move(line));
    if (failed.empty()) return std::nullopt;
    return joined(failed, 0);
}

}  // namespace nimbrel
