#include "support/stand_in.hpp"

#include <filesystem>

#include "support/support.hpp"

namespace nimbrel::test {

void write_script(const std::string& path, std::string_view body) {
    write_bytes(path, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string make_resource_dir(const std::string& dir, const ResourceLayout& layout) {
    if (layout.with_exiftool) {
        fs::create_directories(dir + "/exiftool");
        write_script(dir + "/exiftool/exiftool",
                     layout.exiftool_script.value_or("exec '" + exiftool_path() + "' \"$@\""));
    }
    if (layout.with_ffmpeg) {
        fs::create_directories(dir + "/ffmpeg");
        write_script(dir + "/ffmpeg/ffmpeg", "exec '" + ffmpeg_path() + "' \"$@\"");
    }
    return dir;
}

}  // namespace nimbrel::test
