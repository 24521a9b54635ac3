/*
 * Writes shell scripts and builds resource folders whose exiftool and ffmpeg entries are copies of
 * the test program, set by ResourceLayout to act out a fixed run or forward to the real tool.
 */
#include "support/stand_in.hpp"

#include <filesystem>

#include "support/support.hpp"

namespace nimbrel::test {

void write_script(const std::string& path, std::string_view body) {
    write_bytes(path, "#!/bin/sh\n" + std::string(body) + "\n");
    // The permissions replace the old ones: read, write and execute for the owner, read and
    // execute for the group, none for others.
    fs::permissions(native_path(path), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string make_resource_dir(const std::string& dir, const ResourceLayout& layout) {
    const fs::path root = native_path(dir);
    if (layout.with_exiftool) {
        // A configured fake run wins; otherwise every run is forwarded to the real ExifTool.
        if (layout.exiftool_fake) place_fake_tool(root / "exiftool", "exiftool", *layout.exiftool_fake);
        else place_forwarding_tool(root / "exiftool", "exiftool", exiftool_path());
    }
    if (layout.with_ffmpeg) place_forwarding_tool(root / "ffmpeg", "ffmpeg", ffmpeg_path());
    // The folder is made even when the layout asks for neither tool, so `dir` always exists on
    // return.
    fs::create_directories(root);
    return dir;
}

}  // namespace nimbrel::test
