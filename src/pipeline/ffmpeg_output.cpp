/*
 * Condenses FFmpeg's error output into one line of text: the last lines of a failed run, or the
 * write failures it reports while exiting with 0.
 */
#include "pipeline/ffmpeg_output.hpp"

#include <vector>

#include "tools.hpp"

namespace nimbrel {

namespace {

// Joins lines from index `from` to the end with " | "; a `from` at or past the end gives an empty
// string.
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
