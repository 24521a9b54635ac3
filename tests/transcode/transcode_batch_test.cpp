/*
 * Tests video probing and batch transcoding end to end with the real FFmpeg: probe_video and the
 * probe_transcode command, the checks that transcode_videos makes on its arguments, and
 * transcode_batch itself. The Transcode fixture owns a FakeEmitter that collects progress events
 * and an AppHandle pointing at the build's resource folder. It lowers the process-wide
 * transcode_busy and transcode_cancel flags before and after each test, because a flag left raised
 * would make the next batch refuse or cancel. Commands go through call as the page sends them,
 * while batch calls transcode_batch directly. Faults are injected through FaultScope, whose
 * callback sees each operation's name and path and fails it by returning an error code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/transcode.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/stand_in.hpp"
#include "support/support.hpp"
#include "transcode/batch.hpp"
#include "transcode/flags.hpp"
#include "transcode/video_probe.hpp"

using namespace nimbrel;
using nimbrel::test::Media;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;
using nimbrel::test::make_media;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The "transcode-progress" payloads, in the order they came.
std::vector<json> progress_of(const test::FakeEmitter& emitter) {
    // Only events named transcode-progress are taken, and each payload is parsed as JSON in
    // arrival order.
    std::vector<json> out;
    for (const auto& e : emitter.events("transcode-progress")) out.push_back(json::parse(e.payload));
    return out;
}

// The end events, one per file.
std::vector<json> ends_of(const test::FakeEmitter& emitter) {
    std::vector<json> out;
    // Any stage other than encoding ends a file: done, skipped, failed or cancelled in the tests
    // below.
    for (auto& e : progress_of(emitter))
        if (e["stage"] != "encoding") out.push_back(std::move(e));
    return out;
}

// At most one side is set: resolved holds the command's answer text, rejected its rejection text.
struct Answer {
    std::optional<std::string> resolved, rejected;
};

// A command called as the page calls it: through the handler and its task.
Answer call(std::string_view command, const AppHandle& app, const json& args) {
    // An unhandled or unanswered call is recorded as a failure, and the Answer comes back with
    // both sides empty.
    auto outcome = test::call_command(app, command, args.dump());
    EXPECT_TRUE(outcome.handled && outcome.answer);
    Answer answer;
    if (outcome.answer && outcome.answer->resolved) answer.resolved = outcome.answer->text;
    if (outcome.answer && !outcome.answer->resolved) answer.rejected = outcome.answer->text;
    return answer;
}

VideoCodec codec_of(bool x265) { return x265 ? VideoCodec::h265 : VideoCodec::h264; }
// The fastest preset and a high CRF keep the encodes short; only the codec varies between tests.
EncodeSettings fast_settings(bool x265) { return {.preset = "ultrafast", .codec = codec_of(x265), .crf = 30}; }

class Transcode : public ::testing::Test {
protected:
    // Clearing at both ends guards against a previous test that left a flag raised, and keeps a
    // failing test from leaking one.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        transcode_cancel.clear();
        transcode_busy.store(false);
    }
    // Each batch must leave both flags down whatever happened to its files. A batch refused as a
    // whole gives an empty list.
    std::vector<TranscodeResult> batch(std::vector<std::string> paths, bool x265) {
        auto results = transcode_batch(test::ffmpeg_path(), paths, fast_settings(x265), ProgressSink(&emitter));
        EXPECT_TRUE(results) << results.error();
        EXPECT_FALSE(transcode_busy.load());
        EXPECT_FALSE(transcode_cancel.raised());
        return results ? *results : std::vector<TranscodeResult>{};
    }
    // No working file anywhere in the folder.
    static void expect_no_working_files(const TempDir& dir) {
        // Working files carry .nbtmp- in their names, as the working name built in the
        // planted-link test shows.
        for (const auto& name : test::list_names(dir.path()))
            EXPECT_EQ(name.find(".nbtmp-"), std::string::npos) << name;
    }

    test::FakeEmitter emitter;
    // Points at the build's resource folder, where FFmpeg is found, and routes every event into
    // emitter.
    AppHandle app{.resource_dir = test::resource_dir(), .version = "0.3.0", .emitter = &emitter};
};

}  // namespace

// --- probe ---------------------------------------------------------------------------------

TEST(ProbeVideo, ReadsRealClips) {
    // Each made clip lasts about one second, hence the 0.1 s tolerance. A clip with no audio must
    // report no audio codec at all, not an empty one.
    TempDir dir;
    struct Case { Media clip; std::string name; std::optional<std::string> video, audio; };
    for (const auto& c : std::vector<Case>{
             {Media::mp4, "a.mp4", "h264", "aac"},
             {Media::mkv, "b.mkv", "h264", "opus"},
             {Media::hevc_mp4, "c.mp4", "hevc", "aac"},
             {Media::silent_mp4, "d.mp4", "h264", std::nullopt},
         }) {
        std::string path = make_media(c.clip, dir.file(c.name));
        auto record = probe_video(test::ffmpeg_path(), path);
        EXPECT_EQ(record.error, std::nullopt) << c.name;
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.size, fs::file_size(path));
        EXPECT_EQ(record.video_codec, c.video) << c.name;
        EXPECT_EQ(record.audio_codec, c.audio) << c.name;
        ASSERT_TRUE(record.duration_sec) << c.name;
        EXPECT_NEAR(*record.duration_sec, 1.0, 0.1);
    }
}

// Empty and missing files share one text and a size of 0. Readable files that hold no video fail
// with a different text and their real size. No failure carries a duration or either codec.
TEST(ProbeVideo, FailuresAreRecords) {
    TempDir dir;
    test::write_bytes(dir.file("empty.mp4"), "");
    test::write_bytes(dir.file("notes.mp4"), "just some text, not a video\n");
    make_media(Media::m4a, dir.file("song.m4a"));
    make_media(Media::cover_art_m4a, dir.file("album.m4a"));
    struct Case { std::string path; std::string error; bool sized; };
    for (const auto& c : std::vector<Case>{
             {dir.file("empty.mp4"), "文件不存在或为空", false},
             {dir.file("missing.mp4"), "文件不存在或为空", false},
             {dir.file("notes.mp4"), "未找到视频流（不是有效的视频文件）", true},
             {dir.file("song.m4a"), "未找到视频流（不是有效的视频文件）", true},
#ifndef _WIN32  // the bundled Windows FFmpeg 4.1 reads an M4A's cover as a plain video stream
             {dir.file("album.m4a"), "未找到视频流（不是有效的视频文件）", true},  // cover art only
#endif
         }) {
        auto record = probe_video(test::ffmpeg_path(), c.path);
        EXPECT_EQ(record.error, c.error) << c.path;
        EXPECT_EQ(record.size, c.sized ? fs::file_size(c.path) : 0) << c.path;
        EXPECT_FALSE(record.duration_sec || record.video_codec || record.audio_codec) << c.path;
    }
    // A tool path that doesn't exist gives the launch-failure text followed by the system's own
    // not-found message.
    auto no_tool = probe_video(dir.file("ffmpeg"), dir.file("notes.mp4"));
    EXPECT_EQ(no_tool.error, "启动 ffmpeg 失败: " + test::os_text(platform::ErrorKind::not_found));
}

TEST(ProbeVideo, RelativePathNeverReachesFfmpeg) {
    TempDir dir;
    make_media(Media::mp4, dir.file("a.mp4"));
    const fs::path here = fs::current_path();
    // The working folder is switched so that a real file exists under the relative name. A failure
    // can then come only from refusing relative paths, not from a missing file.
    fs::current_path(dir.path());
    // FFmpeg would read "concat:..." as a protocol; the file of that name is never opened by it.
    make_media(Media::mp4, "concat:a.mp4");
    auto record = probe_video(test::ffmpeg_path(), "concat:a.mp4");
    // Restored right after the probe, before any check, so the later checks run in the original
    // working folder.
    fs::current_path(here);
    EXPECT_TRUE(record.error);
    EXPECT_FALSE(record.video_codec);
}

// The folder holds a clip, a text file and an empty .mkv. Only the two video-named files come
// back, and the empty one still gets a record carrying its error instead of being dropped.
TEST_F(Transcode, ProbeCommandCollectsVideosOfAFolder) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    make_media(Media::mp4, dir.file("sub/a.mp4"));
    test::write_bytes(dir.file("sub/readme.txt"), "x");
    test::write_bytes(dir.file("sub/empty.mkv"), "");
    auto answer = call("probe_transcode", app, {{"paths", {dir.file("sub")}}});
    ASSERT_TRUE(answer.resolved) << answer.rejected.value_or("");
    json records = json::parse(*answer.resolved);
    ASSERT_EQ(records.size(), 2u);
    // Sorted by name, since the order of a folder's entries isn't fixed.
    std::sort(records.begin(), records.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    EXPECT_EQ(records[0]["name"], "a.mp4");
    EXPECT_EQ(records[0]["videoCodec"], "h264");
    EXPECT_EQ(records[0]["audioCodec"], "aac");
    EXPECT_EQ(records[0]["error"], nullptr);
    EXPECT_EQ(records[1]["name"], "empty.mkv");
    EXPECT_EQ(records[1]["error"], "文件不存在或为空");
    EXPECT_EQ(records[1]["durationSec"], nullptr);
}

TEST_F(Transcode, ProbeCommandRejections) {
    TempDir no_tools;
    AppHandle bare{.resource_dir = no_tools.path().string(), .version = "0.3.0", .emitter = &emitter};
    // With no ffmpeg in the resource folder the command is rejected even for an empty list.
    EXPECT_EQ(call("probe_transcode", bare, {{"paths", json::array()}}).rejected,
              "未找到 ffmpeg，请重新安装应用");
    auto undecodable = call("probe_transcode", app, {{"paths", "x"}});
    ASSERT_TRUE(undecodable.rejected);
    // A paths value of the wrong JSON type is rejected with a message that names the field.
    EXPECT_NE(undecodable.rejected->find("paths"), std::string::npos);

    TempDir dir;
    std::vector<std::string> many;
    // The files really exist, so only the count, 101 against a limit of 100, can cause the
    // rejection.
    for (int i = 0; i < 101; ++i) {
        many.push_back(dir.file(std::to_string(i) + ".mp4"));
        test::write_bytes(many.back(), "x");
    }
    EXPECT_EQ(call("probe_transcode", app, {{"paths", many}}).rejected, "单次最多处理 100 个文件，请分批");
}

// --- the command's checks -----------------------------------------------------------------

TEST_F(Transcode, CommandChecksInOrder) {
    TempDir no_tools;
    AppHandle bare{.resource_dir = no_tools.path().string(), .version = "0.3.0", .emitter = &emitter};
    // 101 copies of one path are still rejected on count, so the count is checked before
    // duplicates are dropped.
    std::vector<std::string> many(101, "/v/a.mp4");
    struct Case { const AppHandle* app; json args; std::string rejection; };
    // Each case passes every check before the one it fails, so the table fixes their order: empty
    // list, count, target codec (case-sensitive), quality, speed, and lastly the ffmpeg lookup.
    // The bare app therefore still gets the quality rejection, not the missing-tool one.
    for (const auto& c : std::vector<Case>{
             {&app, {{"paths", json::array()}, {"options", {{"targetCodec", "av1"}}}}, "请先选择要转码的视频"},
             {&app, {{"paths", many}, {"options", {{"targetCodec", "h264"}}}}, "单次最多转码 100 个文件，请分批"},
             {&app, {{"paths", {"/v/a.mp4"}}, {"options", {{"targetCodec", "H264"}}}}, "未知的目标编码: H264"},
             {&app, {{"paths", {"/v/a.mp4"}}, {"options", {{"targetCodec", "x"}, {"speed", "y"}}}}, "未知的目标编码: x"},
             {&app, {{"paths", {"/v/a.mp4"}}, {"options", {{"targetCodec", "h265"}, {"quality", ""}}}}, "未知的质量档位: "},
             {&bare, {{"paths", {"/v/a.mp4"}}, {"options", {{"targetCodec", "h265"}, {"quality", "best"}}}}, "未知的质量档位: best"},
             {&app, {{"paths", {"/v/a.mp4"}}, {"options", {{"targetCodec", "h265"}, {"speed", "Fast"}}}}, "未知的速度档位: Fast"},
             {&bare, {{"paths", {"/v/a.mp4"}}, {"options", {{"targetCodec", "h265"}}}}, "未找到 ffmpeg，请重新安装应用"},
         }) {
        EXPECT_EQ(call("transcode_videos", *c.app, c.args).rejected, c.rejection) << c.args.dump();
    }
    // No rejected call emits any progress.
    EXPECT_TRUE(emitter.events().empty());
    // Undecodable options never reach the checks, not even the empty-list one.
    auto undecodable = call("transcode_videos", app, {{"paths", json::array()}});
    ASSERT_TRUE(undecodable.rejected);
    EXPECT_NE(*undecodable.rejected, "请先选择要转码的视频");
}

TEST_F(Transcode, CommandDropsDuplicatesAndAnswersInOrder) {
    TempDir dir;
    std::string a = make_media(Media::hevc_mp4, dir.file("a.mp4"));
    // 99 copies of one HEVC clip and one missing path reduce to two results, in first-seen order.
    // The whole answer text is compared, which pins the field names, their order and the nulls.
    std::vector<std::string> paths(100, a);
    paths[50] = dir.file("gone.mp4");
    auto answer = call("transcode_videos", app, {{"paths", paths}, {"options", {{"targetCodec", "h265"}}}});
    ASSERT_TRUE(answer.resolved) << answer.rejected.value_or("");
    EXPECT_EQ(*answer.resolved,
              "[{\"path\":" + nlohmann::json(a).dump() + ",\"status\":\"skipped\",\"outputPath\":null,\"outputSize\":null,"
              "\"sourceCodec\":\"hevc\",\"note\":\"视频已是 H.265，无需转换\",\"error\":null},"
              "{\"path\":" + nlohmann::json(dir.file("gone.mp4")).dump() + ",\"status\":\"failed\",\"outputPath\":null,"
              "\"outputSize\":null,\"sourceCodec\":null,\"note\":null,\"error\":\"文件不存在或不可访问\"}]");
    // total counts files after duplicates are dropped, so it is 2, and the missing path is at
    // index 1.
    auto ends = ends_of(emitter);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0]["total"], 2);
    EXPECT_EQ(ends[1]["index"], 1);
}

// --- the batch -----------------------------------------------------------------------------

TEST_F(Transcode, EncodesBothCodecsWithNotesAndEvents) {
    TempDir dir;
    // The three names test output naming: clip.mkv gives clip_h265.mp4, a.b.mov keeps everything
    // before the last dot, and .hidden, with no extension, is kept whole.
    std::string opus = make_media(Media::mkv, dir.file("clip.mkv"));
    std::string silent = make_media(Media::silent_mp4, dir.file("a.b.mov"));
    std::string aac = make_media(Media::hevc_mp4, dir.file(".hidden"));
    auto results = batch({opus, silent, aac}, true);
    ASSERT_EQ(results.size(), 3u);

    EXPECT_EQ(results[0].status, TranscodeStatus::success) << results[0].error.value_or("");
    EXPECT_EQ(results[0].output_path, dir.file("clip_h265.mp4"));
    EXPECT_EQ(results[0].output_size, fs::file_size(dir.file("clip_h265.mp4")));
    EXPECT_EQ(results[0].source_codec, "h264");
    // The Opus audio can't stay in MP4, so the note gains its audio part and the copy's audio is
    // AAC.
    EXPECT_EQ(results[0].note, "已转为 H.265 · 音频不兼容 MP4，已转为 AAC");
    EXPECT_EQ(probe_video(test::ffmpeg_path(), dir.file("clip_h265.mp4")).audio_codec, "aac");
    EXPECT_EQ(probe_video(test::ffmpeg_path(), dir.file("clip_h265.mp4")).video_codec, "hevc");

    EXPECT_EQ(results[1].status, TranscodeStatus::success) << results[1].error.value_or("");
    EXPECT_EQ(results[1].output_path, dir.file("a.b_h265.mp4"));
    EXPECT_EQ(results[1].note, "已转为 H.265");

    EXPECT_EQ(results[2].status, TranscodeStatus::skipped);
    EXPECT_EQ(results[2].source_codec, "hevc");
    EXPECT_EQ(results[2].note, "视频已是 H.265，无需转换");
    EXPECT_FALSE(results[2].output_path || results[2].error);

    auto events = progress_of(emitter);
    ASSERT_FALSE(events.empty());
    // The first event is the first file's encoding stage at 0.0; end events carry a null percent.
    EXPECT_EQ(events[0], json({{"path", opus}, {"index", 0}, {"total", 3}, {"stage", "encoding"}, {"percent", 0.0}}));
    auto ends = ends_of(emitter);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0], json({{"path", opus}, {"index", 0}, {"total", 3}, {"stage", "done"}, {"percent", nullptr}}));
    EXPECT_EQ(ends[2]["stage"], "skipped");
    // The skipped file was never encoded: its only event is its end.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const json& e) { return e["index"] == 2; }), 1);
    expect_no_working_files(dir);

    // The same HEVC source is encoded for h264, onto the next free name.
    test::write_bytes(dir.file(".hidden_h264.mp4"), "taken");
    auto again = batch({aac}, false);
    ASSERT_EQ(again[0].status, TranscodeStatus::success) << again[0].error.value_or("");
    EXPECT_EQ(again[0].output_path, dir.file(".hidden_h264 (2).mp4"));
    EXPECT_EQ(again[0].note, "已转为 H.264");
    EXPECT_EQ(test::read_bytes(dir.file(".hidden_h264.mp4")), "taken");
}

// Every audio stream is mapped into the copy, so a second track MP4 can't take as it is makes the
// whole audio converted, and one it takes keeps the copy.
TEST_F(Transcode, ASecondAudioTrackDecidesTheCopyToo) {
    struct Case {
        const char* name;
        const char* second;  // the second track's codec
        std::vector<std::string> codecs_after;
        const char* note;
    } cases[] = {
        {"two.mov", "pcm_s16le", {"aac", "aac"}, "已转为 H.265 · 音频不兼容 MP4，已转为 AAC"},
        {"two.mkv", "flac", {"aac", "aac"}, "已转为 H.265 · 音频不兼容 MP4，已转为 AAC"},
        {"kept.mkv", "ac3", {"aac", "ac3"}, "已转为 H.265"},
    };
    // Gives the codec of each audio stream line in stream order, for comparing whole track lists.
    auto audio_codecs = [](const std::string& path) {
        std::vector<std::string> codecs;
        for (const auto& line : test::stream_lines(path))
            if (auto codec = stream_codec(line, "Audio: ")) codecs.push_back(*codec);
        return codecs;
    };
    TempDir dir;
    const std::string one = make_media(Media::mp4, dir.file("one.mp4"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string two = dir.file(c.name);
        // The two-track source keeps one.mp4's video and AAC by copying them, and adds a tone
        // encoded with the case's codec. pcm_s16le and flac make both tracks AAC, while ac3 stays
        // as it is.
        test::run_tool(test::ffmpeg_path(),
                       {"-nostdin", "-v", "error", "-y", "-i", test::spelled(one), "-f", "lavfi", "-i",
                        "sine=frequency=660:duration=1", "-map", "0:v", "-map", "0:a", "-map", "1:a", "-c:v", "copy",
                        "-c:a:0", "copy", "-c:a:1", c.second, "-shortest", test::spelled(two)});
        // Confirms the input really has both tracks, so the case can't pass on a one-track file.
        ASSERT_EQ(audio_codecs(two), (std::vector<std::string>{"aac", c.second}));
        auto results = batch({two}, true);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].status, TranscodeStatus::success) << results[0].error.value_or("");
        EXPECT_EQ(results[0].note, c.note);
        EXPECT_EQ(audio_codecs(*results[0].output_path), c.codecs_after);
    }
    expect_no_working_files(dir);
}

namespace {

// Whether FFmpeg's line for a video stream names 8-bit 4:2:0 ("yuv420p(tv…" or "yuv420p,").
bool is_yuv420p(const std::string& line) {
    return line.find(", yuv420p(") != std::string::npos || line.find(", yuv420p,") != std::string::npos;
}

// The luma of the first frame, as FFmpeg decodes it, row after row.
std::string first_frame_luma(const std::string& video, const TempDir& dir) {
    // Decodes one frame to raw 8-bit gray: one byte per pixel with no row padding, so the byte
    // count is width times height.
    const std::string raw = dir.file("frame.gray");
    test::run_tool(test::ffmpeg_path(), {"-nostdin", "-v", "error", "-y", "-i", test::spelled(video), "-frames:v",
                                         "1", "-f", "rawvideo", "-pix_fmt", "gray", test::spelled(raw)});
    std::string bytes = test::read_bytes(raw);
    // Removed so that the frame file doesn't show up in later checks of the folder.
    fs::remove(raw);
    return bytes;
}

}  // namespace

// Copies that players take: a 4:4:4 source gives an H.265 copy in 8-bit 4:2:0 (Main profile), not
// one in the Range Extensions profile most players refuse.
TEST_F(Transcode, H265CopyOfA444SourceIsPlainFourTwoZero) {
    TempDir dir;
    std::string clip = make_media(Media::h264_444_mp4, dir.file("screen.mp4"));
    // Confirms the source really is 4:4:4, so the test can't pass on a source that was already
    // 4:2:0.
    ASSERT_NE(test::stream_lines(clip).at(0).find("yuv444p"), std::string::npos);
    auto results = batch({clip}, true);
    ASSERT_EQ(results.at(0).status, TranscodeStatus::success) << results[0].error.value_or("");
    std::string video = test::stream_lines(*results[0].output_path).at(0);
    EXPECT_NE(video.find("Video: hevc (Main)"), std::string::npos) << video;
    EXPECT_TRUE(is_yuv420p(video)) << video;
}

// A picture of odd width and height is padded to even by one line of black at the right and the
// bottom, for both encoders; its own last column and row stay.
TEST_F(Transcode, OddSizedVideoIsPaddedToEvenForBothEncoders) {
    TempDir dir;
    std::string clip = make_media(Media::odd_size_mkv, dir.file("crop.mkv"));
    // The expected output size is the source's odd width and height, each plus one.
    const int width = test::ODD_WIDTH + 1, height = test::ODD_HEIGHT + 1;
    for (bool x265 : {false, true}) {
        SCOPED_TRACE(x265 ? "h265" : "h264");
        // A low CRF, so the one-pixel lines come through the encoder as they are.
        auto results = transcode_batch(test::ffmpeg_path(), std::vector<std::string>{clip},
                                       {.preset = "ultrafast", .codec = codec_of(x265), .crf = 4}, ProgressSink(&emitter));
        ASSERT_TRUE(results) << results.error();
        ASSERT_EQ(results->at(0).status, TranscodeStatus::success) << results->at(0).error.value_or("");
        const std::string output = *results->at(0).output_path;
        std::string video = test::stream_lines(output).at(0);
        EXPECT_NE(video.find(std::to_string(width) + "x" + std::to_string(height)), std::string::npos) << video;
        EXPECT_TRUE(is_yuv420p(video)) << video;

        std::string luma = first_frame_luma(output, dir);
        ASSERT_EQ(luma.size(), static_cast<std::size_t>(width * height));
        // Index is row times padded width plus column, since the raw frame has no row padding.
        auto at = [&](int x, int y) { return static_cast<unsigned char>(luma[static_cast<std::size_t>(y * width + x)]); };
        const int middle_x = width / 2, middle_y = height / 2;
        // The edge checks are taken halfway along each side. Below 64 counts as dark and above 192
        // as bright, which leaves room for encoder error. The pixel two in from the edge is the
        // source's last column or row and is bright, the one before it is dark, and the padding
        // line added beyond it is dark.
        EXPECT_LT(at(width - 3, middle_y), 64) << "inside";
        EXPECT_GT(at(width - 2, middle_y), 192) << "the source's last column";
        EXPECT_LT(at(width - 1, middle_y), 64) << "padding at the right";
        EXPECT_LT(at(middle_x, height - 3), 64) << "inside";
        EXPECT_GT(at(middle_x, height - 2), 192) << "the source's last row";
        EXPECT_LT(at(middle_x, height - 1), 64) << "padding at the bottom";
        // Removed so that the second encoder writes under the same name instead of a numbered one.
        fs::remove(output);
    }
    expect_no_working_files(dir);
}

// A new copy takes its source's bits as cp does: masked by the umask, never setuid or setgid.
TEST_F(Transcode, TheCopyIsNoMoreOpenThanItsSourceAndTheUmask) {
    NIMBREL_POSIX_ONLY("permission bits; on Windows the copy takes its folder's rights");
    TempDir dir;
    struct Case {
        unsigned source, copy;
    };
    // umask 027 clears group write and all bits for others. 0600 stays 0600, and 06777 loses its
    // setuid and setgid bits and is masked down to 0750.
    const mode_t saved = ::umask(027);
    for (const auto& c : {Case{0600, 0600}, Case{06777, 0750}}) {
        SCOPED_TRACE(c.source);
        std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
        ASSERT_EQ(::chmod(clip.c_str(), c.source), 0);
        auto results = batch({clip}, true);
        ASSERT_EQ(results.at(0).status, TranscodeStatus::success) << results[0].error.value_or("");
        struct stat st {};
        ASSERT_EQ(::stat(results[0].output_path->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.copy);
        // Both files are removed so that the next case makes a.mp4 afresh and its copy takes the
        // same name again.
        fs::remove(*results[0].output_path);
        fs::remove(clip);
    }
    ::umask(saved);
}

// An H.264 source for an H.264 target gets a single skipped event, no output and an unchanged
// folder.
TEST_F(Transcode, H264SourceIsSkippedForTargetH264) {
    TempDir dir;
    std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
    auto results = batch({clip}, false);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, TranscodeStatus::skipped);
    EXPECT_EQ(results[0].source_codec, "h264");
    EXPECT_EQ(results[0].note, "视频已是 H.264，无需转换");
    EXPECT_FALSE(results[0].output_path || results[0].output_size || results[0].error);
    auto events = progress_of(emitter);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json({{"path", clip}, {"index", 0}, {"total", 1}, {"stage", "skipped"}, {"percent", nullptr}}));
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"a.mp4"});
}

TEST_F(Transcode, FileFailuresDoNotStopTheBatch) {
    TempDir dir;
    std::string good = make_media(Media::mp4, dir.file("good.mp4"));
    test::write_bytes(dir.file("text.mp4"), "not a video");
    make_media(Media::mp4, dir.file("bare.mp4"));
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    // There are five inputs: a missing file, a folder, a relative name that exists in the current
    // folder, a text file and a good clip. The four failures don't stop the last file.
    auto results = batch({dir.file("missing.mp4"), dir.path().string(), "bare.mp4", dir.file("text.mp4"), good}, true);
    fs::current_path(here);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].error, "文件不存在或不可访问");
    EXPECT_EQ(results[1].error, "文件不存在或不可访问");
    EXPECT_EQ(results[2].error, "无法确定文件所在目录");  // even though it exists in the current folder
    EXPECT_EQ(results[3].error, "未找到视频流（不是有效的视频文件）");
    // None of the four failures has a source codec, since none was found to hold video.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i].status, TranscodeStatus::failed);
        EXPECT_EQ(results[i].source_codec, std::nullopt);
    }
    EXPECT_EQ(results[4].status, TranscodeStatus::success) << results[4].error.value_or("");
    EXPECT_EQ(ends_of(emitter).size(), 5u);
    EXPECT_EQ(ends_of(emitter)[3]["stage"], "failed");
}

TEST_F(Transcode, NotEnoughSpaceNamesTheNeed) {
    TempDir dir;
    std::string big = make_media(Media::mkv, dir.file("big.mkv"));
    auto available = platform::free_space(dir.path().string());
    ASSERT_TRUE(available);
    // A sparse tail makes the file larger than the disk without using it; FFmpeg still reads it.
    std::error_code refused;
    // The clip is grown to 1 GiB more than the free space. The error_code form keeps a refusal
    // from throwing so the platform check below can decide.
    fs::resize_file(big, available->available + (1ull << 30), refused);
#ifdef _WIN32
    if (refused && test::under_wine()) GTEST_SKIP() << "Wine makes no file larger than the free space: " << refused.message();
#endif
    ASSERT_FALSE(refused) << refused.message();
    // The expected need is the file size plus 64 MiB, shown in whole MiB by shifting right 20
    // bits; a 10 GiB file would show 10240 + 64 = 10304.
    std::uint64_t need = fs::file_size(big) + (64ull << 20);
    auto results = batch({big}, true);
    EXPECT_EQ(results[0].status, TranscodeStatus::failed);
    // The source codec is reported, so the space check runs after the video has been probed.
    EXPECT_EQ(results[0].source_codec, "h264");
    EXPECT_EQ(results[0].error, "磁盘空间不足：该文件处理约需 " + std::to_string(need >> 20) + " MB 可用空间");
    expect_no_working_files(dir);
}

TEST_F(Transcode, FreeSpaceQueryFailureIsPassedOver) {
    TempDir dir;
    std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
    // Every free-space query fails with EIO; the file is encoded anyway.
    FaultScope faults([](std::string_view op, const std::string&) -> std::optional<int> {
        if (op == "free_space") return EIO;
        return std::nullopt;
    });
    EXPECT_EQ(batch({clip}, true)[0].status, TranscodeStatus::success);
}

TEST_F(Transcode, RefusedFinalNameRemovesTheWorkingFile) {
    TempDir dir;
    std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
    // The final name is refused after a good encode: the working file must go.
    FaultScope faults([](std::string_view op, const std::string& path) -> std::optional<int> {
        // Only the move to a name ending _h265.mp4 is refused, so the working file is made and
        // encoded before the failure.
        if (op == "move_new" && path.ends_with("_h265.mp4")) return test::os_code(platform::ErrorKind::permission_denied);
        return std::nullopt;
    });
    auto results = batch({clip}, true);
    EXPECT_EQ(results[0].status, TranscodeStatus::failed);
    EXPECT_EQ(results[0].source_codec, "h264");
    EXPECT_EQ(results[0].error, "预占输出文件名失败: " + test::os_text(platform::ErrorKind::permission_denied));
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"a.mp4"});
}

// The output is on the disk before its record says success: a flush of it, or of its folder once
// it is in place, that fails makes the file fail with the system's text and leaves no output.
TEST_F(Transcode, AFailingFlushOfTheOutputFailsTheFile) {
    // Each point gets its own folder and a fresh clip, and the source must come out byte for byte
    // the same.
    for (const char* point : {"flush_file", "flush_dir"}) {
        SCOPED_TRACE(point);
        TempDir dir;
        std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
        const std::string before = test::read_bytes(clip);
        FaultScope faults([&](std::string_view op, const std::string&) -> std::optional<int> {
            if (op == point) return test::os_code(platform::ErrorKind::no_space);
            return std::nullopt;
        });
        auto results = batch({clip}, true);
        EXPECT_EQ(results.at(0).status, TranscodeStatus::failed);
        EXPECT_EQ(results.at(0).error, "写入磁盘失败: " + test::os_text(platform::ErrorKind::no_space));
        EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"a.mp4"});
        EXPECT_EQ(test::read_bytes(clip), before);
    }
}

// FFmpeg 5.1 exits with 0 when the MP4's index can't be written at the end (a full disk): the
// run is a failure quoting those lines, and its working file goes.
TEST_F(Transcode, FailedTrailerIsAFailureNotASuccess) {
    TempDir dir;
    std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
    // The tool placed in the folder forwards to the real FFmpeg. After a run that succeeds with an
    // argument containing -progress, it also prints the two lines on standard error, so only runs
    // that pass -progress see the late error.
    const std::string ffmpeg = test::place_forwarding_tool(
        dir.path() / "ffmpeg", "ffmpeg", test::ffmpeg_path(),
        {.err = "[mp4 @ 0x55d0] Error writing trailer of x.mp4: No space left on device\n"
                "Error closing file x.mp4: No space left on device\n",
         .when = "-progress"});
    auto results = transcode_batch(ffmpeg, std::vector<std::string>{clip}, fast_settings(true), ProgressSink(&emitter));
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(results->at(0).status, TranscodeStatus::failed);
    // The failure text quotes the tool's error lines joined by " | ".
    EXPECT_EQ(results->at(0).error,
              "转码失败: [mp4 @ 0x55d0] Error writing trailer of x.mp4: No space left on device | "
              "Error closing file x.mp4: No space left on device");
    // Only the source and the forwarding tool's folder are left.
    EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"a.mp4", "ffmpeg"}));
}

// A link planted at the predictable working folder's name would have FFmpeg ("-y") write through it.
TEST_F(Transcode, LinkPlantedAtTheWorkingNameIsNeverWrittenThrough) {
    NIMBREL_POSIX_ONLY("plants a symbolic link, which Wine can't make and Windows lets few users make");
    TempDir dir, elsewhere;
    std::string clip = make_media(Media::mp4, dir.file("clip.mp4"));
    const std::string victim = elsewhere.file("victim.txt");
    test::write_bytes(victim, "keep me");
    // The working name is the source's stem, .nbtmp-t, the process id and the file's index in the
    // batch, so the first file of process 4321 uses clip.nbtmp-t4321-0.
    const std::string name = "clip.nbtmp-t" + std::to_string(platform::process_id()) + "-0";
    fs::create_symlink(victim, dir.file(name));
    auto results = batch({clip}, true);
    EXPECT_EQ(results.at(0).status, TranscodeStatus::failed);
    EXPECT_EQ(results.at(0).error, "临时文件名已被占用: " + name + "，请移走该文件后重试");
    EXPECT_EQ(test::read_bytes(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir.file(name)));
    // The file fails with a message naming the taken name, and the link stays where it was.
    EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"clip.mp4", name}));
}

TEST_F(Transcode, InternalFaultFailsOneFileAndClearsTheFlags) {
    TempDir dir;
    std::string first = make_media(Media::mp4, dir.file("a.mp4"));
    std::string second = make_media(Media::mp4, dir.file("b.mp4"));
    FaultScope faults([&](std::string_view op, const std::string&) -> std::optional<int> {
        // calls is static inside the lambda, so only the first free_space query throws. The first
        // file then fails with the internal-error text and no source codec, the second succeeds,
        // and both get end events.
        static int calls = 0;
        if (op == "free_space" && calls++ == 0) throw std::runtime_error("boom");
        return std::nullopt;
    });
    auto results = batch({first, second}, true);
    EXPECT_EQ(results[0].status, TranscodeStatus::failed);
    EXPECT_EQ(results[0].error, "处理过程中发生内部错误");
    EXPECT_EQ(results[0].source_codec, std::nullopt);
    EXPECT_EQ(results[1].status, TranscodeStatus::success);
    EXPECT_EQ(ends_of(emitter).size(), 2u);
}

// --- one batch at a time, cancellation ----------------------------------------------------

TEST_F(Transcode, BusyBatchRefusesWithoutTouchingTheFlags) {
    TempDir dir;
    std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
    // Both flags are raised beforehand, as if another batch were running and being cancelled.
    transcode_busy.store(true);
    transcode_cancel.raise();
    auto refused = transcode_batch(test::ffmpeg_path(), std::vector<std::string>{clip}, fast_settings(false), ProgressSink(&emitter));
    // The refusal leaves both flags raised, emits nothing and writes nothing in the folder.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::refused("已有转码任务在进行中，请等待完成或先取消"));
    EXPECT_TRUE(transcode_busy.load());
    EXPECT_TRUE(transcode_cancel.raised());
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"a.mp4"});
}

TEST_F(Transcode, SecondCallWhileOneRunsIsRefused) {
    TempDir dir;
    std::string long_clip = make_media(Media::long_mp4, dir.file("long.mp4"));
    std::string other = make_media(Media::mp4, dir.file("other.mp4"));
    std::promise<void> encoding;
    std::once_flag once;
    emitter.on_event = [&](const test::Event& event) {
        const json e = json::parse(event.payload);
        // The promise is fulfilled once, on the first encoding event, so the second call is made
        // while the first is surely encoding.
        if (e["stage"] == "encoding") std::call_once(once, [&] { encoding.set_value(); });
    };
    Answer first;
    std::thread running([&] {
        // The long clip at the slow speed keeps the first batch busy long enough for the second
        // call to come in.
        first = call("transcode_videos", app, {{"paths", {long_clip}}, {"options", {{"targetCodec", "h265"}, {"speed", "slow"}}}});
    });
    encoding.get_future().wait();
    auto second = call("transcode_videos", app, {{"paths", {other}}, {"options", {{"targetCodec", "h264"}}}});
    // The refusal doesn't disturb the running batch: busy stays raised and no cancel is raised.
    EXPECT_EQ(second.rejected, "已有转码任务在进行中，请等待完成或先取消");
    EXPECT_TRUE(transcode_busy.load());
    EXPECT_FALSE(transcode_cancel.raised());
    // Cancelling ends the first batch with its file cancelled; other.mp4 was never encoded.
    request_transcode_cancel();
    running.join();
    ASSERT_TRUE(first.resolved);
    EXPECT_EQ(json::parse(*first.resolved)[0]["status"], "cancelled");
    EXPECT_FALSE(fs::exists(dir.file("other_h264.mp4")));
}

TEST_F(Transcode, CancelDuringTheSecondFileCancelsTheRest) {
    TempDir dir;
    std::vector<std::string> paths = {make_media(Media::mp4, dir.file("one.mp4")),
                                      make_media(Media::long_mp4, dir.file("two.mp4")),
                                      make_media(Media::mp4, dir.file("three.mp4")),
                                      make_media(Media::mp4, dir.file("four.mp4")),
                                      make_media(Media::mp4, dir.file("five.mp4"))};
    bool working_file_seen = false;
    emitter.on_event = [&](const test::Event& event) {
        const json e = json::parse(event.payload);
        // The cancel is raised from inside the callback once the second file reports a percent
        // above 0, and the callback first checks that the working folder exists at that moment.
        if (e["index"] == 1 && e["stage"] == "encoding" && e["percent"].is_number() && e["percent"] > 0) {
            working_file_seen = fs::is_directory(dir.file("two.nbtmp-t" + std::to_string(::getpid()) + "-1"));
            request_transcode_cancel();
        }
    };
    auto results = batch(paths, true);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(working_file_seen);
    EXPECT_EQ(results[0].status, TranscodeStatus::success);
    EXPECT_EQ(results[1].status, TranscodeStatus::cancelled);
    // The file being encoded keeps its source codec, while the three never started have none;
    // every file still gets an end event, in index order.
    EXPECT_EQ(results[1].source_codec, "h264");
    EXPECT_EQ(results[1].note, "已取消");
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(results[i].status, TranscodeStatus::cancelled);
        EXPECT_EQ(results[i].source_codec, std::nullopt);
        EXPECT_EQ(results[i].note, "已取消");
    }
    auto ends = ends_of(emitter);
    ASSERT_EQ(ends.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ends[i]["index"], i);
    EXPECT_EQ(ends[1]["stage"], "cancelled");
    EXPECT_EQ(test::list_names(dir.path()),
              (std::vector<std::string>{"five.mp4", "four.mp4", "one.mp4", "one_h265.mp4", "three.mp4", "two.mp4"}));

    // The next batch starts clean.
    emitter.on_event = nullptr;
    // A fresh batch after a cancel encodes normally, so the cancel doesn't carry over.
    EXPECT_EQ(batch({paths[2]}, true)[0].status, TranscodeStatus::success);
}

// The program ends its tools to restart (installing an update) mid-encode: the file FFmpeg was
// encoding and the rest are cancelled, as by the user, never failed with a reason FFmpeg didn't give.
TEST_F(Transcode, EndedByTheProgramIsCancelled) {
    TempDir dir;
    std::vector<std::string> paths = {make_media(Media::mp4, dir.file("one.mp4")),
                                      make_media(Media::long_mp4, dir.file("two.mp4")),
                                      make_media(Media::mp4, dir.file("three.mp4"))};
    emitter.on_event = [&](const test::Event& event) {
        const json e = json::parse(event.payload);
        // end_children is called from inside the callback while the second file encodes, ending
        // FFmpeg mid-run as a restart would.
        if (e["index"] == 1 && e["stage"] == "encoding" && e["percent"].is_number() && e["percent"] > 0)
            platform::end_children();
    };
    auto results = transcode_batch(test::ffmpeg_path(), paths, fast_settings(true), ProgressSink(&emitter));
    // Children are resumed before any check, so a failed check can't leave later tests unable to
    // start tools.
    platform::resume_children();
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0].status, TranscodeStatus::success);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ((*results)[i].status, TranscodeStatus::cancelled) << i << ": " << (*results)[i].error.value_or("");
        EXPECT_EQ((*results)[i].note, "已取消");
        EXPECT_EQ((*results)[i].error, std::nullopt);
    }
    EXPECT_EQ((*results)[1].source_codec, "h264");
    EXPECT_EQ(ends_of(emitter)[1]["stage"], "cancelled");
    EXPECT_EQ(test::list_names(dir.path()),
              (std::vector<std::string>{"one.mp4", "one_h265.mp4", "three.mp4", "two.mp4"}));

    // Resumed, the program's tools start again.
    emitter.on_event = nullptr;
    // A fresh batch after resuming succeeds, so ending the children doesn't stop later runs.
    EXPECT_EQ(batch({paths[2]}, true)[0].status, TranscodeStatus::success);
}

TEST_F(Transcode, CancelWhileIdleDoesNotReachTheNextBatch) {
    TempDir dir;
    std::string clip = make_media(Media::mp4, dir.file("a.mp4"));
    // With no batch running, asking to cancel raises nothing.
    request_transcode_cancel();
    EXPECT_FALSE(transcode_cancel.raised());
    transcode_cancel.raise();  // a late cancel left over by an ending batch
    // Even with the flag raised directly, the next batch ignores it and succeeds.
    EXPECT_EQ(batch({clip}, true)[0].status, TranscodeStatus::success);
}
