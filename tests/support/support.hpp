#pragma once
// Shared test helpers: private temporary folders, media made with the real FFmpeg, file bytes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace nimbrel {
struct ToolPaths;
}

namespace nimbrel::test {

namespace fs = std::filesystem;

// Paths in tests are UTF-8 text, as at the platform layer; these convert to and from the
// standard library's paths (whose narrow strings are the ANSI code page on Windows).
fs::path native_path(std::string_view utf8);
std::string path_text(const fs::path& path);

// OS errors for the fault seam, numbered and printed as the platform does.
inline int os_code(platform::ErrorKind kind) { return platform::os_error_code(kind); }
inline std::string os_text(platform::ErrorKind kind) { return platform::os_error_text(os_code(kind)); }
// The system's text for a name in a folder that isn't there (Windows tells it from a missing file).
std::string missing_folder_text();

// A case whose behaviour belongs to POSIX alone skips itself elsewhere, saying why.
#ifdef _WIN32
#define NIMBREL_POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " << why
#else
#define NIMBREL_POSIX_ONLY(why) static_cast<void>(0)
#endif

// For cases that skip themselves on Windows first (NIMBREL_POSIX_ONLY), which never reach the
// Windows side of these: a tmpfs mounted at the folder `at` with the mount options `options`
// ("size=4m"), empty when it is mounted, else the system's reason; its unmount (lazy with
// `detach`, should a job still hold it); the id of a process that ran and has ended.
std::string mount_tmpfs(const std::string& at, const std::string& options);
void unmount(const std::string& at, bool detach = false);
int ended_process_id();

// An environment variable set while the object lives, and put back (or unset) when it goes.
class EnvSet {
public:
    EnvSet(std::string name, const std::string& value);
    ~EnvSet();
    EnvSet(const EnvSet&) = delete;
    EnvSet& operator=(const EnvSet&) = delete;
    void set(const std::string& value);

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A made-up absolute path: "/rest" on POSIX, "C:\\rest" (with "\\" for "/") on Windows.
std::string abs_path(std::string_view rest);

// The spelling a tool is given for an absolute path (the verbatim form on Windows).
std::string spelled(const std::string& path);

// Whether the test runs under Wine, whose differences from Windows some tests must skip.
bool under_wine();

// The build's resource directory, holding exiftool/exiftool and ffmpeg/ffmpeg.
std::string resource_dir();
std::string exiftool_path();
std::string ffmpeg_path();
// Both of them, as the jobs take them.
ToolPaths real_tools();
// The stand-in tool built with the tests (tests/support/tool/stand_in.cpp).
std::string stand_in_path();

// Ends the program's children (platform::end_children) while it lives, and lets them start again
// when it goes, however the test goes on.
class ChildrenEnded {
public:
    ChildrenEnded();
    ~ChildrenEnded();
    ChildrenEnded(const ChildrenEnded&) = delete;
    ChildrenEnded& operator=(const ChildrenEnded&) = delete;
};

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // `name` may hold "/" between its parts; the path has the platform's separators.
    std::string file(std::string_view name) const { return path_text((path_ / native_path(name)).make_preferred()); }

private:
    fs::path path_;
};

// Kinds of media the tests generate with the real FFmpeg. Each is made once per test program and
// copied. Unless named otherwise: 64x48, 1 s, H.264 with AAC (Opus in MKV and WebM).
enum class Media {
    jpeg, png, webp, gif, tiff, mp4, mov, mkv, webm, avi,
    h264_mkv,       // H.264 with AAC in Matroska: remuxed into MP4 by every FFmpeg bundled
    hevc_mkv,       // HEVC with AAC in Matroska, likewise
    m4a,            // AAC only
    hevc_mp4,       // HEVC tagged hvc1, AAC
    silent_mp4,     // no audio
    long_mp4,       // 20 s, 640x360, no audio: long enough to cancel mid-run
    mp4_720p_30s,   // 30 s, 1280x720, AAC
    cover_art_m4a,  // AAC with a PNG attached picture
    webp_lossless,  // a WebP coded losslessly: ExifTool's "WEBP (lossless)"
    apng,           // an animated PNG of 3 frames: ExifTool's "APNG"
    vp8_webm,       // VP8 with Opus: streams MP4 can't hold
    dated_mkv,      // H.264 with AAC in Matroska, recorded 2022-02-22 10:11:34 UTC
    h264_444_mp4,   // H.264 High 4:4:4, AAC
    odd_size_mkv,   // 499x479 4:2:0 (FFV1), no audio: black with its last column and row white
};

// The picture sizes of Media::odd_size_mkv.
inline constexpr int ODD_WIDTH = 499, ODD_HEIGHT = 479;

// Copies a generated file of that kind to `path` (any name) and returns `path`.
std::string make_media(Media kind, const std::string& path);

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, std::string_view bytes);

// Runs a program with arguments (no shell), returns its standard output; fails the test on a
// non-zero exit.
std::string run_tool(const std::string& program, const std::vector<std::string>& args);

// Runs the real ExifTool as the program does, the arguments in an argument file (Windows'
// ExifTool reads its command line in the ANSI code page, which may not hold a name), and returns
// its standard output; fails the test on a non-zero exit.
std::string run_exiftool_tool(const std::vector<std::string>& args);

// FFmpeg's own description of a file's streams: the trimmed "Stream #" lines of its log.
std::vector<std::string> stream_lines(const std::string& path);

// Files in `dir` (names only, sorted), for checking that nothing was left behind.
std::vector<std::string> list_names(const fs::path& dir);

}  // namespace nimbrel::test
