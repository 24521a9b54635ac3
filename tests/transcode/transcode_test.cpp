/*
 * Tests the transcoding layer in two parts. The first part covers the pure helpers that read
 * FFmpeg's clock times, stream lines and probe logs, turn target, quality and speed choices into
 * encoder settings and argument lists, and also PercentRule and error_tail. The second part runs
 * run_transcode end to end, against the real ffmpeg from test support or against a fake tool that
 * prints set output and exits with a set code. Run tests build media in a TempDir, collect reports
 * through Reports, and compare outcomes by kind_of and message_of. Cancel tests raise the
 * fixture's Cancel flag from inside the report callback, which pins down when run_transcode checks
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/fake_exiftool.hpp"
#include "support/support.hpp"
#include "transcode/encode.hpp"
#include "transcode/video_probe.hpp"

using namespace nimbrel;
using nimbrel::test::Media;
using nimbrel::test::TempDir;
using nimbrel::test::make_media;
namespace fs = std::filesystem;

namespace {

}  // namespace

// Each of the three colon-separated fields is trimmed of spaces and tabs and read as a signed
// decimal number, so minutes aren't capped: "1:75:00" is 3600 + 75*60 = 8100, and "-1:+1:0" is
// -3600 + 60 = -3540. Two or four fields, a space inside a number, an empty field or a dangling
// exponent give nothing.
TEST(ClockSeconds, ParsesThreeDecimalParts) {
    struct Case { std::string text; std::optional<double> seconds; };
    for (const auto& c : std::vector<Case>{
             {"00:01:02.50", 62.5},
             {" 01 : 02 :\t03 ", 3723},
             {"1:75:00", 8100},
             {"0:0:-1.5", -1.5},
             {"-1:+1:0", -3540},
             {"0:0:1e2", 100},
             {"0:0:.5", 0.5},
             {"00:00:30.000000", 30},
             {"1:30", std::nullopt},
             {"1:2:3:4", std::nullopt},
             {"N/A", std::nullopt},
             {"00:x:00", std::nullopt},
             {"00:00:", std::nullopt},
             {"0:0:1 0", std::nullopt},
             {"0:0:1e", std::nullopt},
         })
        EXPECT_EQ(parse_clock_seconds(c.text), c.seconds) << c.text;
    // The parser accepts infinity and NaN as numbers, so a finite result isn't guaranteed; the
    // PercentRule tests below show that a NaN duration yields no percent.
    EXPECT_TRUE(std::isinf(*parse_clock_seconds("0:0:INFINITY")));
    EXPECT_TRUE(std::isnan(*parse_clock_seconds("0:0:NaN")));
}

// The codec is the word right after the marker, lowercased ("AAC\t(LC)" gives "aac"), and it ends
// at a space, tab or comma. An empty word, a word starting with a parenthesis, a missing marker or
// a line that isn't a Stream line gives nothing.
TEST(StreamCodec, TakesTheNameAfterTheMarker) {
    struct Case { std::string line, marker; std::optional<std::string> codec; };
    for (const auto& c : std::vector<Case>{
             {"Stream #0:0[0x1](und): Video: hevc (Main) (hvc1 / 0x31637668), yuv420p", "Video: ", "hevc"},
             {"Stream #0:0: Video: h264, yuv420p", "Video: ", "h264"},
             {"Stream #0:1: Audio: AAC\t(LC)", "Audio: ", "aac"},
             {"Stream #0:1(eng): Audio: opus, 48000 Hz", "Audio: ", "opus"},
             {"Stream #0:0: Video: ", "Video: ", std::nullopt},
             {"Stream #0:0: Video: (x)", "Video: ", std::nullopt},
             {"Stream #0:1: Audio: aac", "Video: ", std::nullopt},
             {"Metadata: Video: h264", "Video: ", std::nullopt},
             {"Stream", "Video: ", std::nullopt},
         })
        EXPECT_EQ(stream_codec(c.line, c.marker), c.codec) << c.line;
}

TEST(ProbeLog, ReadsDurationAndFirstStreams) {
    // Lines may end in CRLF. The first Duration that parses wins, so the N/A line is skipped and
    // the later 00:00:09 is ignored. "Chapter Video:" is not a stream line. The first video stream
    // supplies both codec and size, audio_codec is the first audio stream, and audio_codecs keeps
    // every audio stream in order.
    auto found = read_probe_log(
        "Input #0, matroska,webm, from 'x.mkv':\r\n"
        "  Duration: N/A, start: 0.000000\r\n"
        "  Duration: 00:01:02.50, start: 0.000000, bitrate: 136 kb/s\n"
        "  Chapter Video: fake\n"
        "  Stream #0:0: Audio: opus, 48000 Hz, stereo\n"
        "  Stream #0:1[0x1](und): Video: H264 (High), yuv420p, 64x48\n"
        "  Stream #0:2: Video: hevc\n"
        "  Stream #0:3: Audio: aac\n"
        "  Duration: 00:00:09.00\n");
    EXPECT_EQ(found.duration_sec, 62.5);
    EXPECT_EQ(found.video_codec, "h264");
    EXPECT_EQ(found.video_size, (PictureSize{64, 48}));
    EXPECT_EQ(found.audio_codec, "opus");
    EXPECT_EQ(found.audio_codecs, (std::vector<std::string>{"opus", "aac"}));
}

// The size is a WxH field of digits only, with both sides positive, and it is taken only from
// Video stream lines. As the 0x0 case shows, neither the hex codec tag nor a zero size yields a
// result, and a trailing letter or a sign rejects the field.
TEST(StreamPictureSize, TakesTheSizeFieldOfAVideoLine) {
    struct Case { std::string line; std::optional<PictureSize> size; };
    for (const auto& c : std::vector<Case>{
             {"Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), "
              "1920x1080 [SAR 1:1 DAR 16:9], 4 kb/s, 30 fps",
              PictureSize{1920, 1080}},
             {"Stream #0:0: Video: ffv1 (FFV1 / 0x31564646), yuv420p(pc), 499x479, SAR 1:1 DAR 499:479, 10 fps",
              PictureSize{499, 479}},
             {"Stream #0:0: Video: rawvideo (I420 / 0x30323449), yuv420p, 7x5", PictureSize{7, 5}},
             {"Stream #0:0: Video: h264, yuv420p", std::nullopt},
             {"Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 0x0", std::nullopt},
             {"Stream #0:0: Video: h264, yuv420p, 64x", std::nullopt},
             {"Stream #0:0: Video: h264, yuv420p, 64x48p", std::nullopt},
             {"Stream #0:0: Video: h264, yuv420p, -64x48", std::nullopt},
             {"Stream #0:1: Audio: aac, 44100 Hz, 64x48", std::nullopt},
             {"Metadata: Video: h264, yuv420p, 64x48", std::nullopt},
         })
        EXPECT_EQ(stream_picture_size(c.line), c.size) << c.line;
}

TEST(ProbeLog, CoverArtIsNotTheVideo) {
    // An attached-picture video line is skipped, so the hevc line supplies the codec. That line
    // has no size, and the size stays empty instead of falling back to the cover's 600x600.
    auto art_first = read_probe_log(
        "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p, 600x600, 90k tbn (attached pic)\n"
        "  Stream #0:1: Video: hevc (Main), yuv420p\n");
    EXPECT_EQ(art_first.video_codec, "hevc");
    EXPECT_EQ(art_first.video_size, std::nullopt);  // not the cover's
    auto only_art = read_probe_log(
        "  Duration: 00:00:01.00, start: 0.000000\n"
        "  Stream #0:0[0x1](und): Audio: aac (LC), 44100 Hz\n"
        "  Stream #0:1[0x0]: Video: png, rgb24(pc), 64x48 (attached pic)\n");
    // With cover art as the only video there is no video codec at all, while the audio stream is
    // still read.
    EXPECT_EQ(only_art.video_codec, std::nullopt);
    EXPECT_EQ(only_art.audio_codec, "aac");
    EXPECT_EQ(only_art.audio_codecs, std::vector<std::string>{"aac"});
    // An audio line whose codec can't be read is no codec an MP4 copy keeps.
    EXPECT_EQ(read_probe_log("  Stream #0:1: Audio: , 48000 Hz\n  Stream #0:2: Audio: mp3\n").audio_codecs,
              (std::vector<std::string>{"", "mp3"}));
}

// For h264, quality high, balanced and compact map to CRF 18, 22 and 26; h265 adds 2, giving 20,
// 24 and 28. Speed fast becomes preset "faster", while medium and slow keep their names. An absent
// quality or speed acts as balanced or medium, so h265 alone gives 24 and "medium".
TEST(EncodeSettings, MapsTheChoices) {
    struct Case {
        std::string target;
        std::optional<std::string> quality, speed;
        VideoCodec codec;
        int crf;
        std::string preset;
    };
    for (const auto& c : std::vector<Case>{
             {"h265", std::nullopt, std::nullopt, VideoCodec::h265, 24, "medium"},
             {"h264", "high", "fast", VideoCodec::h264, 18, "faster"},
             {"h264", "balanced", "medium", VideoCodec::h264, 22, "medium"},
             {"h264", "compact", "slow", VideoCodec::h264, 26, "slow"},
             {"h265", "high", "slow", VideoCodec::h265, 20, "slow"},
             {"h265", "compact", "fast", VideoCodec::h265, 28, "faster"},
         }) {
        auto s = encode_settings(c.target, c.quality, c.speed);
        ASSERT_TRUE(s) << c.target;
        EXPECT_EQ(s->codec, c.codec);
        EXPECT_EQ(s->crf, c.crf);
        EXPECT_EQ(s->preset, c.preset);
    }
}

// Checks run in order target, quality, speed, and the first bad value is named in the message.
// Matching is exact, so case and spaces count. An empty quality string is an error, unlike an
// absent one.
TEST(EncodeSettings, RejectsUnknownValuesInOrder) {
    struct Case { std::string target; std::optional<std::string> quality, speed; std::string error; };
    for (const auto& c : std::vector<Case>{
             {"H264", std::nullopt, std::nullopt, "未知的目标编码: H264"},
             {"av1", "x", "y", "未知的目标编码: av1"},
             {"h264", "", std::nullopt, "未知的质量档位: "},
             {"h265", " high", "fast", "未知的质量档位:  high"},
             {"h265", "high", "Fast", "未知的速度档位: Fast"},
         }) {
        auto s = encode_settings(c.target, c.quality, c.speed);
        ASSERT_FALSE(s) << c.target;
        EXPECT_EQ(s.error().message, c.error);
    }
}

TEST(EncodeArguments, H265WithAudioCopied) {
    auto settings = *encode_settings("h265", "balanced", "medium");
    // "0:V:0" selects the first video stream that isn't an attached picture, and "0:a?" maps every
    // audio stream without failing when there is none. The hvc1 tag and the x265 log level appear
    // only for h265. "-progress pipe:1" sends the key=value lines that PercentRule reads on
    // stdout.
    EXPECT_EQ(encode_arguments("/v/in.mkv", "/v/in.nbtmp-t1-0.mp4", settings, AudioMode::copy),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", "/v/in.mkv",
                                        "-map", "0:V:0", "-map", "0:a?", "-c:v", "libx265", "-crf", "24",
                                        "-preset", "medium", "-pix_fmt", "yuv420p", "-tag:v", "hvc1",
                                        "-x265-params", "log-level=error",
                                        "-c:a", "copy", "-movflags", "+faststart", "-progress", "pipe:1",
                                        "-nostats", "/v/in.nbtmp-t1-0.mp4"}));
}

TEST(EncodeArguments, H264WithAudioConverted) {
    auto settings = *encode_settings("h264", "high", "fast");
    // An input starting with '-' still goes in right after -i, unchanged. AAC mode adds a 192k
    // audio bitrate, and h264 has no tag or x265 parameters.
    EXPECT_EQ(encode_arguments("-x.mp4", "o.mp4", settings, AudioMode::aac),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", "-x.mp4",
                                        "-map", "0:V:0", "-map", "0:a?", "-c:v", "libx264", "-crf", "18",
                                        "-preset", "faster", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
                                        "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "o.mp4"}));
}

// 4:2:0 needs even sizes; FFmpeg's pad keeps every pixel only in 4:4:4, so an odd picture goes
// there first. An even or unknown size adds nothing.
TEST(EncodeArguments, OddPicturesArePaddedToEvenForBothEncoders) {
    // The pad filter rounds each side up to even: 499x479 becomes ceil(499/2)*2 = 500 by
    // ceil(479/2)*2 = 480, and a 1x1 picture becomes 2x2.
    const std::vector<std::string> pad = {"-vf", "format=yuv444p,pad=ceil(iw/2)*2:ceil(ih/2)*2"};
    struct Case { std::optional<PictureSize> picture; bool padded; };
    for (bool x265 : {false, true}) {
        auto settings = *encode_settings(x265 ? "h265" : "h264", std::nullopt, std::nullopt);
        for (const auto& c : std::vector<Case>{{PictureSize{499, 479}, true}, {PictureSize{500, 479}, true},
                                               {PictureSize{499, 480}, true}, {PictureSize{500, 480}, false},
                                               {PictureSize{1, 1}, true}, {std::nullopt, false}}) {
            SCOPED_TRACE(testing::Message() << (x265 ? "h265 " : "h264 ")
                                            << (c.picture ? std::to_string(c.picture->width) + "x" +
                                                                std::to_string(c.picture->height)
                                                          : "unknown"));
            // The same call without a picture size is the reference, so the only allowed
            // difference is the -vf pair placed just before -pix_fmt.
            auto args = encode_arguments("/v/in.mkv", "o.mp4", settings, AudioMode::copy, c.picture);
            auto plain = encode_arguments("/v/in.mkv", "o.mp4", settings, AudioMode::copy);
            auto format = std::find(plain.begin(), plain.end(), "-pix_fmt");
            ASSERT_NE(format, plain.end());
            if (c.padded) plain.insert(format, pad.begin(), pad.end());
            EXPECT_EQ(args, plain);
        }
    }
}

// The source goes in as the caller spelled it (check_arg_path's spelling), whatever it holds.
TEST(VideoProbeArguments, NameTheInputAndNoOutput) {
    // The probe passes the source verbatim after -i, whether it has spaces, non-ASCII text, a //?/
    // prefix or a leading dash, and it names no output.
    for (const char* source : {"/v/a b.mkv", "/视频/片段 1.mp4", "//?/C:/v/clip.mkv", "-x.mp4"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(video_probe_arguments(source),
                  (std::vector<std::string>{"-hide_banner", "-nostdin", "-i", source}));
    }
}

TEST(PercentRule, ReportsOncePerWholePercent) {
    // The duration is 120 s. The first out_time line reports whatever its value (0.4 s is about
    // 0.33%), and later lines report only when the whole percent rises: 30 s gives 25, 30.5 s is
    // still 25 and gives nothing, and 31.2 s gives 26. Only the out_time key counts, and spaces
    // around its value are allowed. 300 s is clamped to 100, and nothing is reported after that.
    PercentRule rule(120.0);
    struct Step { std::string line; std::optional<float> report; };
    for (const auto& s : std::vector<Step>{
             {"out_time=00:00:00.400000", 0.4f / 120 * 100},  // the first line reports even at 0
             {"out_time=00:00:00.500000", std::nullopt},
             {"out_time_us=30000000", std::nullopt},
             {"out_time_ms=30000000", std::nullopt},
             {"out_time=00:00:30.000000", 25.0f},
             {"out_time=00:00:30.500000", std::nullopt},
             {"out_time= 00:00:31.200000 ", 26.0f},
             {"out_time=N/A", std::nullopt},
             {"speed=1.2x", std::nullopt},
             {"out_time=00:00:20.000000", std::nullopt},  // going back reports nothing
             {"out_time=00:05:00.000000", 100.0f},
             {"out_time=00:06:00.000000", std::nullopt},
         }) {
        auto got = rule.on_line(s.line);
        ASSERT_EQ(got.has_value(), s.report.has_value()) << s.line;
        if (got) {
            EXPECT_FLOAT_EQ(*got, *s.report) << s.line;
        }
    }
}

TEST(PercentRule, NoReportsWithoutAPositiveDuration) {
    // An absent, zero, negative or NaN duration turns percent reporting off entirely, however far
    // out_time goes.
    for (std::optional<double> duration : {std::optional<double>(), std::optional<double>(0.0),
                                           std::optional<double>(-5.0), std::optional<double>(NAN)}) {
        PercentRule rule(duration);
        EXPECT_FALSE(rule.on_line("out_time=00:00:01.000000"));
        EXPECT_FALSE(rule.on_line("out_time=01:00:00.000000"));
    }
}

TEST(PercentRule, AtMostOneHundredAndOneReportsAfterTheStart) {
    // Stepping 7 ms from 0 to 12 s over a 10 s duration gives the first report at 0, then one
    // report for each whole percent from 1 to 100, which makes 101. The 2 s past the end stay
    // clamped at 100 and add nothing.
    PercentRule rule(10.0);
    int reports = 0;
    for (int ms = 0; ms <= 12000; ms += 7) {
        char line[64];
        std::snprintf(line, sizeof line, "out_time=00:00:%02d.%03d000", ms / 1000, ms % 1000);
        if (rule.on_line(line)) ++reports;
    }
    EXPECT_EQ(reports, 101);
}

TEST(ErrorTail, KeepsTheLastFourNonEmptyLines) {
    // Lines are trimmed and blank ones (including a lone CR) dropped, and the last four are joined
    // with " | ". When no text is left, a fixed fallback message is returned instead.
    EXPECT_EQ(error_tail("a\n\nb\r\n  c \nd\ne\n"), "b | c | d | e");
    EXPECT_EQ(error_tail("only"), "only");
    EXPECT_EQ(error_tail(" \n\r\n"), "ffmpeg 未输出错误信息");
    EXPECT_EQ(error_tail(""), "ffmpeg 未输出错误信息");
}

namespace {

// Records every value handed to the reporter, in order. The returned callback captures this, so
// the Reports must outlive the run that uses it.
struct Reports {
    std::vector<std::optional<float>> seen;
    ProgressReporter reporter() {
        return [this](std::optional<float> p) { seen.push_back(p); };
    }
};

// Runs ffmpeg with only an input, so the stream description ends up in stderr, read as lossy
// UTF-8. An empty string covers both a failed launch and no readable video stream.
std::string probe_codec(const std::string& path) {
    auto run = platform::run_captured({test::ffmpeg_path(), video_probe_arguments(path)});
    return run ? read_probe_log(platform::lossy_utf8(run->err)).video_codec.value_or("") : "";
}

}  // namespace

// Each run is given a cancel of its own, as the batch gives it its flag.
// A run's outcome as its kind (none for success) and its message, for comparing in one line.
std::optional<Error::Kind> kind_of(const Result<void>& outcome) {
    // Success maps to no kind, so a single comparison also checks that the run worked, and
    // message_of supplies the text for the failure output.
    return outcome ? std::nullopt : std::optional(outcome.error().kind);
}
std::string message_of(const Result<void>& outcome) { return outcome ? std::string() : outcome.error().message; }

// Google Test builds a new fixture for each test, so every test starts with an unraised Cancel.
class RunTranscode : public ::testing::Test {
protected:
    platform::Cancel cancel;
};

TEST_F(RunTranscode, EncodesToBothCodecsWithProgress) {
    TempDir dir;
    std::string source = make_media(Media::mkv, dir.file("in.mkv"));
    for (bool x265 : {false, true}) {
        std::string out = dir.file(x265 ? "out5.mp4" : "out4.mp4");
        Reports reports;
        // A tiny CRF 30 ultrafast encode keeps both codec passes fast while still producing a file
        // the probe can name.
        auto outcome = run_transcode({.ffmpeg = test::ffmpeg_path(), .source = source, .output = out,
                                      .settings = {.preset = "ultrafast",
                                                   .codec = x265 ? VideoCodec::h265 : VideoCodec::h264,
                                                   .crf = 30},
                                      .audio = AudioMode::aac, .duration_sec = 1.0, .report = reports.reporter()});
        ASSERT_EQ(kind_of(outcome), std::nullopt) << message_of(outcome);
        EXPECT_EQ(probe_codec(out), x265 ? "hevc" : "h264");
        ASSERT_FALSE(reports.seen.empty());
        // The first report is 0 before any progress line, and the rule's own first line may report
        // 0 again. That is why the bound is 102 (1 + 101) and why the rising whole-percent check
        // starts with the third report.
        EXPECT_EQ(reports.seen.front(), 0.0f);
        EXPECT_LE(reports.seen.size(), 102u);
        for (std::size_t i = 1; i < reports.seen.size(); ++i) {
            ASSERT_TRUE(reports.seen[i]);
            EXPECT_GE(*reports.seen[i], 0.0f);
            EXPECT_LE(*reports.seen[i], 100.0f);
            if (i > 1) {
                EXPECT_GT(std::trunc(*reports.seen[i]), std::trunc(*reports.seen[i - 1]));
            }
        }
    }
}

TEST_F(RunTranscode, WithoutDurationReportsOnceWithoutPercent) {
    TempDir dir;
    std::string source = make_media(Media::silent_mp4, dir.file("in.mp4"));
    Reports reports;
    // Without a duration, the run reports once with no percent and then nothing for any progress
    // line.
    auto outcome = run_transcode({.ffmpeg = test::ffmpeg_path(), .source = source, .output = dir.file("o.mp4"),
                                  .settings = {.preset = "ultrafast", .codec = VideoCodec::h264, .crf = 30},
                                  .report = reports.reporter()});
    EXPECT_EQ(kind_of(outcome), std::nullopt) << message_of(outcome);
    EXPECT_EQ(reports.seen, (std::vector<std::optional<float>>{std::nullopt}));
}

TEST_F(RunTranscode, FailureQuotesFfmpegsLastErrorLines) {
    TempDir dir;
    std::string source = make_media(Media::mp4, dir.file("in.mp4"));
    // Writing into a directory that doesn't exist makes FFmpeg fail. The message is the failure
    // prefix followed by FFmpeg's own last error lines, which include the OS text.
    auto outcome = run_transcode({.ffmpeg = test::ffmpeg_path(), .source = source,
                                  .output = dir.file("missing/o.mp4"),
                                  .settings = {.preset = "ultrafast", .codec = VideoCodec::h264, .crf = 30}});
    ASSERT_EQ(kind_of(outcome), Error::Kind::failed);
    EXPECT_TRUE(message_of(outcome).starts_with("转码失败: ")) << message_of(outcome);
    EXPECT_NE(message_of(outcome).find("No such file or directory"), std::string::npos) << message_of(outcome);
}

TEST_F(RunTranscode, MissingProgramCannotStart) {
    TempDir dir;
    // A program path that doesn't exist fails at launch, and the message carries the platform's
    // own not-found text, so it matches on every OS.
    auto outcome = run_transcode({.ffmpeg = dir.file("ffmpeg"), .source = "a", .output = "b"});
    EXPECT_EQ(kind_of(outcome), Error::Kind::failed);
    EXPECT_EQ(message_of(outcome), "启动 ffmpeg 失败: " + test::os_text(platform::ErrorKind::not_found));
}

TEST_F(RunTranscode, ExitZeroWithoutOutputFileFails) {
    TempDir dir;
    // The fake exits 0 after a progress line but writes nothing, so the run fails only on its own
    // check that the output file exists.
    std::string ffmpeg = test::place_fake_tool(dir.path() / "ffmpeg", "ffmpeg", {.out = "out_time=00:00:01.000000\n"});
    auto outcome = run_transcode({.ffmpeg = ffmpeg, .source = "a", .output = dir.file("o.mp4")});
    EXPECT_EQ(kind_of(outcome), Error::Kind::failed);
    EXPECT_EQ(message_of(outcome), "转码失败: 未生成输出文件");
}

TEST_F(RunTranscode, NonZeroExitWithSilentErrorOutput) {
    TempDir dir;
    // Not UTF-8: no text.
    std::string ffmpeg = test::place_fake_tool(dir.path() / "ffmpeg", "ffmpeg", {.err = "\xff\n", .exit_code = 3});
    // A non-zero exit whose error output is just an invalid byte gets the same fallback text as
    // empty output.
    auto outcome = run_transcode({.ffmpeg = ffmpeg, .source = "a", .output = dir.file("o.mp4")});
    EXPECT_EQ(message_of(outcome), "转码失败: ffmpeg 未输出错误信息");
}

// FFmpeg exits with 0 when it can't write the file's end; error output that isn't UTF-8 (a name
// in another encoding) hides that no less.
TEST_F(RunTranscode, AFailedWriteCountsWhateverTheErrorOutputsEncoding) {
    struct Case {
        const char* label;
        std::string err, message;
    };
    // The expected messages show that the quote starts at the failed-write line, dropping the
    // Input line before it, and that bytes which aren't UTF-8 inside quoted lines appear as
    // U+FFFD.
    for (const auto& c : std::vector<Case>{
             {"bytes that aren't UTF-8 before it",
              "Input #0, mov, from 'caf\xe9.mp4':\n[mp4 @ 0x55d0] Error writing trailer of o.mp4: No space left on device\n",
              "转码失败: [mp4 @ 0x55d0] Error writing trailer of o.mp4: No space left on device"},
             {"in its own line",
              "Error writing trailer of caf\xe9.mp4: No space left on device\nError closing file caf\xe9.mp4\n",
              "转码失败: Error writing trailer of caf\uFFFD.mp4: No space left on device | Error closing file caf\uFFFD.mp4"},
         }) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string out = dir.file("o.mp4");
        // The output exists, though empty, so the file check passes and only the scan of the error
        // output can fail the exit-0 run.
        test::write_bytes(out, "");
        std::string ffmpeg = test::place_fake_tool(dir.path() / "ffmpeg", "ffmpeg",
                                                   {.out = "out_time=00:00:01.000000\n", .err = c.err});
        auto outcome = run_transcode({.ffmpeg = ffmpeg, .source = "a", .output = out, .duration_sec = 1.0});
        EXPECT_EQ(kind_of(outcome), Error::Kind::failed);
        EXPECT_EQ(message_of(outcome), c.message);
    }
}

TEST_F(RunTranscode, CancelDuringProgressKillsFfmpeg) {
    TempDir dir;
    std::string source = make_media(Media::long_mp4, dir.file("in.mp4"));
    std::string out = dir.file("o.mp4");
    Reports reports;
    // A 20 s source with the slow h265 preset keeps FFmpeg busy long enough that it is still
    // running when the first positive percent arrives.
    auto outcome = run_transcode({.ffmpeg = test::ffmpeg_path(), .source = source, .output = out,
                                  .settings = {.preset = "slow", .codec = VideoCodec::h265, .crf = 28},
                                  .duration_sec = 20.0,
                                  .report = [&](std::optional<float> p) {
                                      reports.seen.push_back(p);
                                      // Cancel is raised from inside the callback, so the run has
                                      // to notice it before reading another progress line.
                                      if (p && *p > 0) cancel.raise();
                                  },
                                  .cancel = &cancel});
    EXPECT_EQ(kind_of(outcome), Error::Kind::cancelled) << message_of(outcome);
    // Nothing is reported after the report that asked to cancel.
    ASSERT_FALSE(reports.seen.empty());
    EXPECT_GT(reports.seen.back().value_or(0), 0.0f);
    // Exactly one positive report, and it is the last: no percent slips through after the cancel.
    EXPECT_EQ(std::count_if(reports.seen.begin(), reports.seen.end(), [](auto p) { return p.value_or(0) > 0; }), 1);
    // Stopped, not finished: FFmpeg never got to write the index of the file.
    EXPECT_EQ(probe_codec(out), "");
}

// A cancel before FFmpeg's first progress line ends it then: the stand-in stays silent for 30 s
// (its wait for a file that never comes), and a run that waited for a line would last as long.
TEST_F(RunTranscode, CancelBeforeTheFirstProgressLineEndsFfmpegAtOnce) {
    // The fake prints nothing until a file that is never created appears, so only the cancel
    // raised on the initial 0 report can end it early. The 20 s bound separates that case from
    // waiting out the fake.
    TempDir dir;
    std::string ffmpeg = test::place_fake_tool(dir.path() / "ffmpeg", "ffmpeg",
                                               {.out = "out_time=00:00:01.000000\n", .wait_for = dir.file("never")});
    Reports reports;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_transcode({.ffmpeg = ffmpeg, .source = "a", .output = dir.file("o.mp4"), .duration_sec = 10.0,
                                  .report = [&](std::optional<float> p) {
                                      reports.seen.push_back(p);
                                      cancel.raise();
                                  },
                                  .cancel = &cancel});
    EXPECT_EQ(kind_of(outcome), Error::Kind::cancelled) << message_of(outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Only the initial 0 is seen, because the fake never gets to print its progress line.
    EXPECT_EQ(reports.seen, (std::vector<std::optional<float>>{0.0f}));
}

TEST_F(RunTranscode, CancelAfterTheLastProgressLineStillCounts) {
    TempDir dir;
    std::string out = dir.file("o.mp4");
    test::write_bytes(out, "");
    // The fake's only line is 10 s of 10 s, which is 100%. The cancel raised on that report still
    // makes the outcome cancelled, even though the fake exits 0 and the output file exists.
    std::string ffmpeg = test::place_fake_tool(dir.path() / "ffmpeg", "ffmpeg", {.out = "out_time=00:00:10.000000\n"});
    auto outcome = run_transcode({.ffmpeg = ffmpeg, .source = "a", .output = out, .duration_sec = 10.0,
                                  .report = [this](std::optional<float> p) {
                                      if (p == 100.0f) cancel.raise();
                                  },
                                  .cancel = &cancel});
    EXPECT_EQ(kind_of(outcome), Error::Kind::cancelled);
}

TEST_F(RunTranscode, NonUtf8ProgressStopsReadingWithoutBlocking) {
    TempDir dir;
    std::string out = dir.file("o.mp4");
    test::write_bytes(out, "");
    // After the bad line nobody reads stdout; a child writing on must not hang the run.
    std::string lines = "out_time=\xff\n";
    // About 500 KB of lines follow the bad one, more than a pipe buffer usually holds, so the
    // child could only finish if its remaining output is drained or discarded.
    for (int i = 0; i < 20000; ++i) lines += "out_time=00:00:01.000000\n";
    std::string ffmpeg = test::place_fake_tool(dir.path() / "ffmpeg", "ffmpeg", {.out = lines});
    Reports reports;
    auto outcome = run_transcode({.ffmpeg = ffmpeg, .source = "a", .output = out, .duration_sec = 10.0,
                                  .report = reports.reporter()});
    // Only the initial report is recorded: the invalid line reports nothing and ends progress
    // reading. The outcome is only required not to be a cancel.
    EXPECT_EQ(reports.seen.size(), 1u);
    EXPECT_NE(kind_of(outcome), Error::Kind::cancelled);
}
