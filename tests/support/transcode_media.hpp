#pragma once
// Video clips for the transcode tests and benchmarks, made with the real FFmpeg once per
// program and copied where a test wants them.
#include <string>

namespace nimbrel::test {

enum class Clip {
    h264_aac,       // MP4, 1 s, 64x48, AAC audio
    h264_opus_mkv,  // Matroska, 1 s, Opus audio
    hevc_aac,       // MP4, 1 s, HEVC tagged hvc1
    h264_silent,    // MP4, 1 s, no audio
    h264_long,      // MP4, 20 s, 640x360, no audio: long enough to cancel mid-run
    h264_720p_30s,  // MP4, 30 s, 1280x720, AAC audio: the benchmark's clip
    audio_only,     // M4A, AAC only
    cover_art_m4a,  // M4A, AAC with a PNG attached picture
};

std::string make_clip(Clip clip, const std::string& path);

}  // namespace nimbrel::test
