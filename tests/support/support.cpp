/*
 * Shared helpers for tests built on the platform layer. Paths travel as UTF-8 text and are
 * converted at the standard library's edge. Scoped objects change the environment, child processes
 * and temporary folders and undo each change when they go. Tools run through the platform's
 * process calls and report trouble as non-fatal gtest failures instead of throwing. make_media
 * generates each media kind with FFmpeg once per test program, caches it in a private folder and
 * hands out copies.
 */
#include "support/support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include <array>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "exiftool/run.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "tools.hpp"

namespace nimbrel::test {

// Reinterpreting the bytes as char8_t makes fs::path read them as UTF-8 instead of the narrow
// encoding.
fs::path native_path(std::string_view utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The inverse of native_path: the path's UTF-8 bytes handed back as a plain std::string.
std::string path_text(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// abs_path("a/b") gives "C:\a\b" on Windows and "/a/b" on POSIX.
std::string abs_path(std::string_view rest) {
#ifdef _WIN32
    std::string path = "C:\\" + std::string(rest);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
#else
    return "/" + std::string(rest);
#endif
}

std::string spelled(const std::string& path) {
    // When the platform has no spelling, a non-fatal failure is recorded and the path is returned
    // unchanged.
    auto spelling = platform::tool_path(path);
    if (!spelling) ADD_FAILURE() << "no tool spelling for " << path << ": " << spelling.error().message;
    return spelling.value_or(path);
}

std::string mount_tmpfs(const std::string& at, const std::string& options) {
#ifdef _WIN32
    (void)at;
    (void)options;
    return "Windows mounts no tmpfs";
#else
    // Flags are 0 and `options` goes to tmpfs as its data string; an empty result means success.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::strerror(errno);
    return {};
#endif
}

void unmount(const std::string& at, bool detach) {
#ifdef _WIN32
    (void)at;
    (void)detach;
#else
    // MNT_DETACH unmounts lazily, so the call works while something still uses the mount; errors
    // are ignored.
    if (detach) ::umount2(at.c_str(), MNT_DETACH);
    else ::umount(at.c_str());
#endif
}

int ended_process_id() {
#ifdef _WIN32
    return 0;
#else
    // The child exits at once and is reaped, so the returned id belonged to a process that has
    // ended.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
#endif
}

EnvSet::EnvSet(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is kept in an optional, so the destructor can tell an unset variable from an
    // empty one.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
}

EnvSet::~EnvSet() {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
#else
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
#endif
}

void EnvSet::set(const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value.c_str());
#else
    ::setenv(name_.c_str(), value.c_str(), 1);
#endif
}

bool under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version and Windows' own does not, so the export's presence
    // marks Wine.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The test programs are built into the resource directory itself.
std::string resource_dir() { return platform::executable_dir().value_or(NIMBREL_TEST_RESOURCE_DIR); }
// resource_dir()/exiftool/ plus the platform's program name, for instance "exiftool.exe" on
// Windows.
std::string exiftool_path() { return platform::join_path(platform::join_path(resource_dir(), "exiftool"), platform::executable_name("exiftool")); }
std::string stand_in_path() { return platform::join_path(resource_dir(), platform::executable_name("nimbrel_stand_in")); }
std::string ffmpeg_path() { return platform::join_path(platform::join_path(resource_dir(), "ffmpeg"), platform::executable_name("ffmpeg")); }

ToolPaths real_tools() { return {.exiftool = exiftool_path(), .ffmpeg = ffmpeg_path()}; }

// Windows reports ERROR_PATH_NOT_FOUND for a name in a missing folder, unlike a missing file;
// POSIX uses the not_found kind.
std::string missing_folder_text() {
#ifdef _WIN32
    return platform::os_error_text(ERROR_PATH_NOT_FOUND);
#else
    return os_text(platform::ErrorKind::not_found);
#endif
}

ChildrenEnded::ChildrenEnded() { platform::end_children(); }
ChildrenEnded::~ChildrenEnded() { platform::resume_children(); }

// Each attempt turns 6 random bytes into 12 hex digits, high nibble first, so 0xa3 becomes "a3". A
// random source that fails ends the loop, and the constructor then throws.
TempDir::TempDir() {
    // A new name drawn from the random source, made exclusively (create_directory fails on a
    // name that exists).
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<std::byte, 6> bytes{};
        if (!platform::fill_random(bytes)) break;
        std::string name = "nimbrel-test-";
        for (std::byte b : bytes) {
            name += "0123456789abcdef"[std::to_integer<int>(b) >> 4];
            name += "0123456789abcdef"[std::to_integer<int>(b) & 15];
        }
        fs::path candidate = fs::temp_directory_path() / name;
        std::error_code error;
        // create_directory returns false for an existing name without an error, which triggers
        // another attempt. Only a folder this call created is taken.
        if (fs::create_directory(candidate, error)) {
            // Owner-only access replaces whatever the umask left; an error here is ignored.
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // Errors are collected and ignored throughout, so the destructor never throws.
    std::error_code ignored;
    // Give folders back their write bits first, in case a test took them away.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_bytes(const std::string& path) {
    // A file that cannot be opened or read yields an empty string.
    std::ifstream in(native_path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const std::string& path, std::string_view bytes) {
    // trunc replaces any earlier content entirely.
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
    // A program that cannot start gives an empty string. A non-zero exit still returns its output
    // after recording the failure.
    auto run = platform::run_captured({program, args});
    if (!run) {
        ADD_FAILURE() << "cannot start " << program << ": " << run.error().message;
        return {};
    }
    if (!run->status.success()) ADD_FAILURE() << program << " failed: " << run->err;
    return run->out;
}

std::string run_exiftool_tool(const std::vector<std::string>& args) {
    // Handled like run_tool, with ExifTool's own success flag and its standard error text.
    auto run = run_exiftool(exiftool_path(), args);
    if (!run) {
        ADD_FAILURE() << "cannot run ExifTool: " << run.error().message;
        return {};
    }
    if (!run->success) ADD_FAILURE() << "ExifTool failed: " << run->stderr_text;
    return run->stdout_text;
}

std::vector<std::string> stream_lines(const std::string& path) {
    // With no output named FFmpeg exits with 1 after describing its input.
    auto run = platform::run_captured({ffmpeg_path(), {"-hide_banner", "-nostdin", "-i", spelled(path)}});
    if (!run) {
        ADD_FAILURE() << "cannot start FFmpeg: " << run.error().message;
        return {};
    }
    std::vector<std::string> lines;
    for (auto& line : trimmed_lines(run->err))
        if (line.starts_with("Stream #")) lines.push_back(std::move(line));
    return lines;
}

// Sorting makes the list comparable no matter what order the directory lists entries.
std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// One media kind's output extension and the FFmpeg arguments that produce it.
struct Recipe {
    const char* extension;
    std::vector<std::string> args;  // FFmpeg arguments before the output name
};

// Most recipes join shared pieces in order: lavfi inputs first, then codec options. mp4 is the 1 s
// 64x48 test pattern plus a 1 s 440 Hz sine, coded as H.264 and AAC; -shortest ends output with
// the shorter stream.
Recipe recipe(Media kind, const TempDir& cache) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1"};
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    // Concatenates argument lists in the order given.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const std::vector<std::string> aac = {"-c:a", "aac", "-shortest"};
    const std::vector<std::string> opus = {"-c:a", "libopus", "-shortest"};
    switch (kind) {
        case Media::jpeg: return {".jpg", picture};
        case Media::png: return {".png", picture};
        case Media::webp: return {".webp", join({picture, {"-c:v", "libwebp"}})};
        case Media::gif: return {".gif", picture};
        case Media::tiff: return {".tif", picture};
        case Media::mp4: return {".mp4", join({video, audio, x264, aac})};
        case Media::mov: return {".mov", join({video, audio, x264, aac})};
        case Media::mkv: return {".mkv", join({video, audio, x264, opus})};
        case Media::h264_mkv: return {".mkv", join({video, audio, x264, aac})};
        case Media::webm: return {".webm", join({video, audio, {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, opus})};
        case Media::avi: return {".avi", join({video, audio, {"-c:v", "mpeg4", "-c:a", "mp3", "-shortest"}})};
        case Media::m4a: return {".m4a", join({audio, {"-c:a", "aac"}})};
        case Media::hevc_mkv:
            return {".mkv", join({video, audio,
                                  {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"}, aac})};
        case Media::hevc_mp4:
            return {".mp4", join({video, audio,
                                  {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v",
                                   "hvc1"},
                                  aac})};
        case Media::silent_mp4: return {".mp4", join({video, x264})};
        case Media::long_mp4:
            return {".mp4", join({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20"}, x264})};
        case Media::mp4_720p_30s:
            return {".mp4", join({{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=30", "-f", "lavfi",
                                   "-i", "sine=frequency=440:duration=30"},
                                  {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}, aac})};
        case Media::webp_lossless: return {".webp", join({picture, {"-c:v", "libwebp", "-lossless", "1"}})};
        case Media::apng:
            return {".png", join({{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-frames:v", "3", "-plays", "0",
                                   "-f", "apng"}})};
        case Media::vp8_webm: return {".webm", join({video, audio, {"-c:v", "libvpx", "-deadline", "realtime"}, opus})};
        case Media::dated_mkv:
            return {".mkv", join({video, audio, x264, aac, {"-metadata", "creation_time=2022-02-22T10:11:34Z"}})};
        case Media::h264_444_mp4:
            return {".mp4", join({video, audio, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"}, aac})};
        // With 499x479, the boxes are a 1-pixel column at x=498 and a 1-pixel row at y=478. Both
        // are drawn before the final conversion to 4:2:0 for FFV1.
        case Media::odd_size_mkv: {
            // Drawn in RGB, whose sizes are exact; a 4:2:0 source would round them to even.
            const std::string size = std::to_string(ODD_WIDTH) + "x" + std::to_string(ODD_HEIGHT);
            const std::string last_column = "drawbox=x=" + std::to_string(ODD_WIDTH - 1) + ":y=0:w=1:h=" +
                                            std::to_string(ODD_HEIGHT) + ":color=white:t=1";
            const std::string last_row = "drawbox=x=0:y=" + std::to_string(ODD_HEIGHT - 1) + ":w=" +
                                         std::to_string(ODD_WIDTH) + ":h=1:color=white:t=1";
            return {".mkv", {"-f", "lavfi", "-i",
                             "color=color=black:size=" + size + ":rate=10:duration=1,format=rgb24," + last_column +
                                 "," + last_row,
                             "-c:v", "ffv1", "-pix_fmt", "yuv420p"}};
        }
        case Media::cover_art_m4a: {
            // The cover is generated inside the shared cache, before the recipe that attaches it,
            // whenever this kind is first made.
            std::string cover = cache.file("cover.png");
            run_tool(ffmpeg_path(), join({{"-nostdin", "-v", "error", "-y"}, picture, {cover}}));
            return {".m4a", join({audio, {"-i", cover, "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "png",
                                          "-disposition:v:0", "attached_pic"}})};
        }
    }
    // Reached only by a value outside the enumerators; it gives ".bin" with no arguments.
    return {".bin", {}};
}

}  // namespace

std::string make_media(Media kind, const std::string& path) {
    // Statics live for the whole test program, so each kind is generated once and copied
    // afterwards.
    static std::mutex mutex;
    static std::map<Media, std::string> made;
    static TempDir cache_dir;  // removed when the test program ends
    TempDir* cache = &cache_dir;
    std::string source;
    {
        // The lock also covers generation, so two threads asking for one kind run FFmpeg only
        // once.
        std::lock_guard lock(mutex);
        auto it = made.find(kind);
        if (it == made.end()) {
            Recipe r = recipe(kind, *cache);
            // The name comes from the enumerator's number, so Media::png (1) is cached as
            // "media-1.png".
            std::string out = cache->file("media-" + std::to_string(static_cast<int>(kind)) + r.extension);
            std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
            args.insert(args.end(), r.args.begin(), r.args.end());
            args.push_back(out);
            run_tool(ffmpeg_path(), args);
            it = made.emplace(kind, out).first;
        }
        source = it->second;
    }
    // The copy happens outside the lock, and overwrite_existing replaces any file already at
    // `path`.
    fs::copy_file(native_path(source), native_path(path), fs::copy_options::overwrite_existing);
    return path;
}

}  // namespace nimbrel::test
