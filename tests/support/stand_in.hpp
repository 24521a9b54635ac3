#pragma once
// Resource directories for tests that need the tools missing, broken, or replaced by a stand-in.
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_exiftool.hpp"

namespace nimbrel::test {

struct ResourceLayout {
    // What the stand-in put in place of ExifTool does; none: it passes every run to the real one.
    std::optional<FakeRun> exiftool_fake;
    bool with_exiftool = true;
    bool with_ffmpeg = true;  // a stand-in passing every run to the real FFmpeg
};

// Builds exiftool/exiftool and ffmpeg/ffmpeg (with the platform's program names) under `dir` as
// the layout says; returns `dir`.
std::string make_resource_dir(const std::string& dir, const ResourceLayout& layout);

// Writes an executable shell script (POSIX only).
void write_script(const std::string& path, std::string_view body);

}  // namespace nimbrel::test
