/*
 * Builds each test clip with FFmpeg at most once per program run and hands out copies of it.
 * make_clip looks the clip up in a static map under a mutex. On a miss it puts FFmpeg's quiet,
 * overwrite flags first, appends the inputs and codec options from recipe, ends with an output
 * named after the clip and its extension, and runs FFmpeg into a shared temporary folder before
 * recording the path. The copy to the caller's path is made after the lock is released, so callers
 * wait on each other only while a clip is being made.
 */
#include "support/transcode_media.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "support/support.hpp"

namespace nimbrel::test {

namespace {

// Returns only inputs and codec options; make_clip adds the leading flags and the output path
// around them. FFmpeg reads options by position, so each input comes before the codec options that
// follow it, and "-shortest" ends the output with the shorter stream. The cover case first writes
// a one-frame cover.png into the same cache folder, then maps input 0 (the tone) and input 1 (the
// picture), storing the picture as PNG marked as attached picture.
std::vector<std::string> recipe(Clip clip, const TempDir& cache) {
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    std::vector<std::string> args;
    auto add = [&](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
    switch (clip) {
        case Clip::h264_aac: add(video), add(audio), add(x264), add({"-c:a", "aac", "-shortest"}); break;
        case Clip::h264_opus_mkv: add(video), add(audio), add(x264), add({"-c:a", "libopus", "-shortest"}); break;
        case Clip::hevc_aac:
            add(video), add(audio);
            add({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                 "-c:a", "aac", "-shortest"});
            break;
        case Clip::h264_silent: add(video), add(x264); break;
        case Clip::h264_long: add({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20"}), add(x264); break;
        case Clip::h264_720p_30s:
            add({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=30", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=30"});
            add({"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
            break;
        case Clip::audio_only: add(audio), add({"-c:a", "aac"}); break;
        case Clip::cover_art_m4a: {
            std::string cover = cache.file("cover.png");
            run_tool(ffmpeg_path(), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=1", "-frames:v", "1", cover});
            add(audio), add({"-i", cover, "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "png",
                             "-disposition:v:0", "attached_pic"});
            break;
        }
    }
    return args;
}

// The extension chooses FFmpeg's container: Opus audio goes into Matroska, the audio-only clips
// into .m4a, all others into .mp4.
const char* extension(Clip clip) {
    switch (clip) {
        case Clip::h264_opus_mkv: return ".mkv";
        case Clip::audio_only:
        case Clip::cover_art_m4a: return ".m4a";
        default: return ".mp4";
    }
}

}  // namespace

std::string make_clip(Clip clip, const std::string& path) {
    // Function-local statics, so the map, its lock and the cache folder are shared by every test
    // in the program and each clip is made only once.
    static std::mutex mutex;
    static std::map<Clip, std::string> made;
    static TempDir cache;  // removed when the program ends
    std::string source;
    {
        std::lock_guard lock(mutex);
        auto it = made.find(clip);
        if (it == made.end()) {
            // The clip's enum value keeps names apart in the shared folder; h264_silent, the
            // fourth value, gives clip-3.mp4.
            std::string out = cache.file("clip-" + std::to_string(static_cast<int>(clip)) + extension(clip));
            std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
            auto more = recipe(clip, cache);
            args.insert(args.end(), more.begin(), more.end());
            args.push_back(out);
            run_tool(ffmpeg_path(), args);
            it = made.emplace(clip, out).first;
        }
        source = it->second;
    }
    // Overwrites any file already at path, so a test may ask for the same path more than once.
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

}  // namespace nimbrel::test
