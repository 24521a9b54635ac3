#pragma once
// Resource directories for tests that need the tools missing, broken, or replaced by a script.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::test {

struct ResourceLayout {
    // Body of a shell script put in place of ExifTool; none: a wrapper around the real one.
    std::optional<std::string> exiftool_script;
    bool with_exiftool = true;
    bool with_ffmpeg = true;  // a wrapper around the real FFmpeg
};

// Builds exiftool/exiftool and ffmpeg/ffmpeg under `dir` as the layout says; returns `dir`.
std::string make_resource_dir(const std::string& dir, const ResourceLayout& layout);

// Writes an executable shell script.
void write_script(const std::string& path, std::string_view body);

}  // namespace nimbrel::test
