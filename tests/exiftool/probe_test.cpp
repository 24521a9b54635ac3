/*
 * Tests probe_files, which runs ExifTool over absolute paths and returns one record per input, in
 * input order: file type, size, duration, subjects, marker ids, category, media kind and error. It
 * also tests duration_seconds, classify_container and normalize_file_type, which those records
 * rest on. Real ExifTool runs cover many generated formats. FakeExifTool runs print canned output
 * to reach malformed JSON, deep nesting, numbers beyond a double's range, duplicate or unmatched
 * objects and failing runs. Bad paths are refused before any process starts, and output that won't
 * parse fails the whole batch. An input with no object gets a record carrying the unreadable
 * message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>


#include "platform/path.hpp"
#include "platform/text.hpp"
#include "exiftool/probe.hpp"
#include "support/fake_exiftool.hpp"
#include "support/support.hpp"
#include "tools.hpp"
#include "core/markers.hpp"
#include "core/decimal.hpp"

using namespace nimbrel;
using nimbrel::test::FakeExifTool;
using nimbrel::test::Media;
using nimbrel::test::TempDir;

namespace {

// Compared whole against record errors, so it must match the message probe_files puts on an input
// that has no usable object.
constexpr const char* unreadable = "无法读取（不是有效的媒体文件或文件不可访问）";

// HEIC and AVIF come from libheif's encoder, made from a generated PNG.
std::optional<std::string> make_heif(const std::string& path, bool avif) {
#ifdef _WIN32
    // The encoder is a Linux program (under Wine "/usr/bin" would still find it).
    return std::nullopt;
#endif
    // Without the encoder the helper returns nullopt, and the caller just leaves the HEIC or AVIF
    // case out.
    if (!std::filesystem::exists("/usr/bin/heif-enc")) return std::nullopt;
    // The generated PNG is only the encoder's input and is removed afterwards, so just the
    // HEIF-family file stays in the folder.
    const std::string png = test::make_media(Media::png, path + ".png");
    std::vector<std::string> args = {"-q", "50"};
    // -A selects AVIF; without it the encoder writes HEIC.
    if (avif) args.push_back("-A");
    args.insert(args.end(), {"-o", path, png});
    test::run_tool("/usr/bin/heif-enc", args);
    std::filesystem::remove(png);
    return path;
}


using test::abs_path;

// ExifTool output naming abs_path("v/…") files; Windows' ExifTool is given "\\?\C:\v\…" and
// echoes "//?/C:/v/…", which the program matches to the "C:\v\…" it had.
std::string canned(std::string json) {
#ifdef _WIN32
    // Each "/v/ becomes "//?/C:/v/. The replacement swaps one character for seven, so stepping 8
    // past the match lands on the v and the rewritten text is never matched again.
    for (std::size_t at = 0; (at = json.find("\"/v/", at)) != std::string::npos; at += 8) json.replace(at, 1, "\"//?/C:");
#endif
    return json;
}

}  // namespace

TEST(ProbeFiles, RealExifToolSortsGeneratedMedia) {
    TempDir dir;
    // The folder name holds a space and non-ASCII characters, so every path must reach ExifTool
    // and come back intact.
    const std::string folder = dir.file("素材 文件夹");
    std::filesystem::create_directory(test::native_path(folder));
    auto in = [&](const std::string& name) { return platform::join_path(folder, name); };
    struct Case {
        std::string path;
        std::string file_type;
        Category category;
        MediaKind kind;
        bool timed;
    };
    // Each case pairs a file with the FileType text ExifTool should report and with the expected
    // classification. Only timed cases may carry a duration.
    std::vector<Case> cases = {
        {test::make_media(Media::jpeg, in("照片 一.jpg")), "JPEG", Category::direct, MediaKind::image, false},
        {test::make_media(Media::png, in("shot.png")), "PNG", Category::direct, MediaKind::image, false},
        {test::make_media(Media::webp, in("w.webp")), "WEBP", Category::direct, MediaKind::image, false},
        {test::make_media(Media::gif, in("g.gif")), "GIF", Category::direct, MediaKind::image, false},
        {test::make_media(Media::tiff, in("t.tif")), "TIFF", Category::direct, MediaKind::image, false},
        {test::make_media(Media::mp4, in("clip one.mp4")), "MP4", Category::direct, MediaKind::video, true},
        {test::make_media(Media::mov, in("视频.mov")), "MOV", Category::direct, MediaKind::video, true},
        // ExifTool writes no RIFF video: an AVI is marked through its MP4 copy.
        {test::make_media(Media::avi, in("old.avi")), "AVI", Category::remux, MediaKind::video, true},
        // Variants of listed image formats, named by what the file holds.
        {test::make_media(Media::webp_lossless, in("ll.webp")), "WEBP (lossless)", Category::direct,
         MediaKind::image, false},
        {test::make_media(Media::apng, in("moving.png")), "APNG", Category::direct, MediaKind::image, false},
        {test::make_media(Media::mkv, in("film.mkv")), "MKV", Category::remux, MediaKind::video, true},
        {test::make_media(Media::webm, in("web m.webm")), "WEBM", Category::remux, MediaKind::video, true},
        // The content decides, not the name.
        {test::make_media(Media::mkv, in("really-mkv.mp4")), "MKV", Category::remux, MediaKind::video, true},
    };
    // These cases join only when the encoder exists, so the case count varies by machine; the
    // checks below cover whatever is present.
    if (auto heic = make_heif(in("苹果.heic"), false))
        cases.push_back({*heic, "HEIC", Category::direct, MediaKind::image, false});
    if (auto avif = make_heif(in("a.avif"), true))
        cases.push_back({*avif, "AVIF", Category::direct, MediaKind::image, false});

    // The cases come first, then a text file and a path that is never created, so the last two
    // records can be found by position.
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path);
    const std::string text = in("notes.txt");
    test::write_bytes(text, "plain words\n");
    paths.push_back(text);
    paths.push_back(in("gone.mp4"));

    auto records = probe_files(test::exiftool_path(), paths);
    ASSERT_TRUE(records.has_value()) << records.error().message;
    // There is one record per input, the unreadable ones included.
    ASSERT_EQ(records->size(), paths.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& r = (*records)[i];
        const auto& c = cases[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(r.path, c.path);
        // The name is the last path component as the file system spells it.
        EXPECT_EQ(r.name, test::path_text(test::native_path(c.path).filename()));
        EXPECT_EQ(r.size, std::filesystem::file_size(test::native_path(c.path)));
        EXPECT_EQ(r.file_type, c.file_type);
        EXPECT_EQ(r.category, c.category);
        EXPECT_EQ(r.media_kind, c.kind);
        EXPECT_FALSE(r.error.has_value());
        EXPECT_TRUE(r.subjects.empty());
        EXPECT_TRUE(r.marker_ids.empty());
        if (c.timed) {
            ASSERT_TRUE(r.duration_sec.has_value());
            // Each generated clip is expected to last about one second, within 0.15 s.
            EXPECT_NEAR(*r.duration_sec, 1.0, 0.15);
        } else {
            EXPECT_FALSE(r.duration_sec.has_value());
        }
    }
    // ExifTool identifies the text file, so it gets a FileType and no error, yet it is neither
    // direct nor remux.
    const auto& txt = (*records)[cases.size()];
    EXPECT_EQ(txt.file_type, "TXT");
    EXPECT_EQ(txt.category, Category::unsupported);
    EXPECT_EQ(txt.media_kind, MediaKind::unknown);
    EXPECT_FALSE(txt.error.has_value());

    // The missing path falls back: size 0, no file type, unsupported, and the unreadable message.
    const auto& gone = records->back();
    EXPECT_EQ(gone.name, "gone.mp4");
    EXPECT_EQ(gone.size, 0u);
    EXPECT_EQ(gone.error, unreadable);
    EXPECT_EQ(gone.category, Category::unsupported);
    EXPECT_EQ(gone.media_kind, MediaKind::unknown);
    EXPECT_FALSE(gone.file_type.has_value());
}

TEST(ProbeFiles, SeesTheKeywordAndRepeatsAnInputsRecord) {
    TempDir dir;
    const std::string file = test::make_media(Media::jpeg, dir.file("marked photo.jpg"));
    // The real ExifTool adds two subjects before the probe.
    test::run_exiftool_tool({"-overwrite_original", "-XMP-dc:Subject+=2024",
                                           "-XMP-dc:Subject+=" + std::string(COMPLIANCE_KEYWORD), file});
    // The same path given twice yields two full records, not one.
    auto records = probe_files(test::exiftool_path(), std::vector<std::string>{file, file});
    ASSERT_TRUE(records.has_value()) << records.error().message;
    ASSERT_EQ(records->size(), 2u);
    for (const auto& r : *records) {
        EXPECT_EQ(r.subjects, (std::vector<std::string>{"2024", std::string(COMPLIANCE_KEYWORD)}));
        // Only the compliance keyword gives a marker id; the subject 2024 adds none.
        EXPECT_EQ(r.marker_ids, std::vector<std::string>{"synthetic-performer"});
        EXPECT_FALSE(r.digital_source_type.has_value());
    }
}

TEST(ProbeFiles, RefusesABadPathBeforeRunningExifTool) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    // The relative path is the one reported, not the later path that holds a newline.
    auto relative = probe_files(fake.path(), std::vector<std::string>{abs_path("ok.jpg"), "clip.mp4", abs_path("a\nb")});
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().message, "仅支持绝对路径: clip.mp4");
    // A carriage return is refused, and this message names no path.
    auto control = probe_files(fake.path(), std::vector<std::string>{abs_path("a\rb")});
    EXPECT_EQ(control.error().message, "文件路径包含非法控制字符");
    // Neither refused call started the program.
    EXPECT_TRUE(fake.calls().empty());
}

TEST(ProbeFiles, FailsOnOutputThatIsNotAJsonArray) {
    // Plain text, truncated JSON, a lone object, and bytes that are not UTF-8 all fail the batch.
    for (const std::string out : {"garbage", "[{\"SourceFile\":", "{\"SourceFile\":\"/a\"}", "\xff\xfe"}) {
        TempDir dir;
        FakeExifTool fake(dir.path(), {.out = out});
        auto records = probe_files(fake.path(), std::vector<std::string>{abs_path("a")});
        ASSERT_FALSE(records.has_value()) << out;
        EXPECT_TRUE(records.error().message.starts_with("解析 exiftool 输出失败: ")) << records.error().message;
        // Some reason text must follow the prefix.
        EXPECT_GT(records.error().message.size(), std::string("解析 exiftool 输出失败: ").size());
    }
    TempDir dir;
    // A top-level object gets a message naming what was found in place of an array.
    FakeExifTool fake(dir.path(), {.out = "{}"});
    EXPECT_EQ(probe_files(fake.path(), std::vector<std::string>{abs_path("a")}).error().message,
              "解析 exiftool 输出失败: expected a JSON array, found object");
}

// ExifTool's output as a hostile file could make it (this build's ExifTool flattens structures, so
// a stand-in prints it): nested past the bound, the batch fails with the reason.
TEST(ProbeFiles, OutputNestedTooDeepFailsTheBatch) {
    const std::string path = abs_path("a.jpg");
    // 100000 brackets, far past the 64-level bound. The second output nests the same depth inside
    // a Subject member of an otherwise valid object.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& out : {deep, R"([{"SourceFile":)" + nlohmann::json(path).dump() + R"(,"Subject":)" + deep + "}]"}) {
        TempDir dir;
        FakeExifTool fake(dir.path(), {.out = out});
        auto records = probe_files(fake.path(), std::vector<std::string>{path});
        ASSERT_FALSE(records.has_value());
        // Both fail the batch with the depth message instead of producing per-file records.
        EXPECT_EQ(records.error().message, "解析 exiftool 输出失败: nested deeper than 64 levels");
    }
}

TEST(ProbeFiles, EmptyOutputOrAFailingRunGivesUnreadableRecords) {
    TempDir dir;
    const std::string real = dir.file("exists.jpg");
    test::write_bytes(real, "12345");
    // Whitespace-only output from a successful run, and empty output from a run exiting 1 with an
    // error line, are handled alike.
    for (const auto& run : std::vector<test::FakeRun>{{.out = "  \n"}, {.out = "", .err = "Error: x\n", .exit_code = 1}}) {
        TempDir fake_dir;
        FakeExifTool fake(fake_dir.path(), run);
        auto records = probe_files(fake.path(), std::vector<std::string>{real, abs_path("nowhere/b.mp4")});
        ASSERT_TRUE(records.has_value()) << records.error().message;
        ASSERT_EQ(records->size(), 2u);
        EXPECT_EQ((*records)[0].size, 5u);  // from the file system
        EXPECT_EQ((*records)[0].name, "exists.jpg");
        // The existing file still gets the unreadable message, because no object names it.
        EXPECT_EQ((*records)[0].error, unreadable);
        // The missing path has no size on disk, so it gets 0.
        EXPECT_EQ((*records)[1].size, 0u);
        EXPECT_EQ((*records)[1].category, Category::unsupported);
    }
}

TEST(ProbeFiles, MatchesObjectsByKeyAndReadsEveryMemberShape) {
    TempDir dir;
    const std::string sized = dir.file("sized.bin");
    test::write_bytes(sized, "123");
    // Non-zero exit and warnings are ignored; a later object of one key replaces an earlier one;
    // elements without a text SourceFile and objects for no input are ignored.
    const std::string out = canned(R"([
      {"SourceFile":"/v/a.mp4","FileType":"PNG"},
      {"SourceFile":"/v/a.mp4","FileType":"MP4","FileSize":1000,"Duration":12,
       "Subject":["x","contains-synthetic-performer"],"DigitalSourceType":"dst"},
      {"SourceFile":"/v/noext","FileSize":0},
      {"SourceFile":"/v/photo.jpg","FileType":"PNG","FileSize":-4,"Duration":"01:02:03.5"},
      {"SourceFile":"/v/x.mpg","FileType":"MPEG","FileSize":1.5,"Duration":"12.5 s","DigitalSourceType":7},
      {"SourceFile":)" + nlohmann::json(test::spelled(sized)).dump() + R"(,"FileSize":"3","Duration":"1:30","Subject":2024},
      {"SourceFile":"/v/t.TIF","FileType":" jpg "},
      {"SourceFile":"/v/unknown.xyz"},
      {"SourceFile":"/v/t2.tif"},
      {"SourceFile":5},{"FileType":"MP4"},[1],"text",null,
      {"SourceFile":"/v/not-asked.mp4","FileType":"MP4"}
    ])");
    // The stderr line and exit code 1 don't fail the batch as long as the output parses.
    FakeExifTool fake(dir.path(), {.out = out, .err = "Warning: w\n", .exit_code = 1});
    // The last path differs from v/a.mp4 only in letter case, which shows how matching treats case
    // on each platform.
    const std::vector<std::string> paths = {abs_path("v/a.mp4"), abs_path("v/noext"), abs_path("v/photo.jpg"),
                                            abs_path("v/x.mpg"), sized, abs_path("v/t.TIF"),
                                            abs_path("v/unknown.xyz"), abs_path("v/t2.tif"), abs_path("v/A.mp4")};
    auto records = probe_files(fake.path(), paths);
    ASSERT_TRUE(records.has_value()) << records.error().message;
    ASSERT_EQ(records->size(), paths.size());
    const auto& r = *records;

    // These values come from the second a.mp4 object; the first one, with FileType PNG, was
    // replaced.
    EXPECT_EQ(r[0].file_type, "MP4");
    EXPECT_EQ(r[0].size, 1000u);
    EXPECT_EQ(r[0].duration_sec, 12.0);
    EXPECT_EQ(r[0].subjects, (std::vector<std::string>{"x", "contains-synthetic-performer"}));
    EXPECT_EQ(r[0].digital_source_type, "dst");
    // The subject contains-synthetic-performer yields marker id synthetic-performer; x yields
    // none.
    EXPECT_EQ(r[0].marker_ids, std::vector<std::string>{"synthetic-performer"});
    EXPECT_EQ(r[0].category, Category::direct);
    EXPECT_EQ(r[0].media_kind, MediaKind::video);

    EXPECT_EQ(r[1].size, 0u);  // FileSize 0 is believed, the file system is not asked
    EXPECT_EQ(r[1].category, Category::unsupported);
    EXPECT_FALSE(r[1].error.has_value());

    EXPECT_EQ(r[2].size, 0u);  // negative: the file system, which has no such file
    // Hours, minutes, seconds: 1*3600 + 2*60 + 3.5 = 3723.5.
    EXPECT_EQ(r[2].duration_sec, 3723.5);
    EXPECT_EQ(r[2].category, Category::direct);  // by FileType PNG, not by .jpg
    EXPECT_EQ(r[2].media_kind, MediaKind::image);

    // The "12.5 s" form reads as 12.5. DigitalSourceType 7 is a number, not text, so it is
    // dropped.
    EXPECT_EQ(r[3].duration_sec, 12.5);
    EXPECT_FALSE(r[3].digital_source_type.has_value());
    // MPEG is not an accepted FileType, and once a FileType is present the extension is not
    // consulted.
    EXPECT_EQ(r[3].category, Category::unsupported);
    EXPECT_EQ(r[3].media_kind, MediaKind::unknown);

    EXPECT_EQ(r[4].size, 3u);  // a text FileSize: the file system's size
    // "1:30" has only two fields, which duration_seconds refuses.
    EXPECT_FALSE(r[4].duration_sec.has_value());
    // A bare number subject becomes a one-item list holding its text.
    EXPECT_EQ(r[4].subjects, std::vector<std::string>{"2024"});
    EXPECT_FALSE(r[4].file_type.has_value());
    EXPECT_EQ(r[4].category, Category::unsupported);  // ".bin"

    EXPECT_EQ(r[5].file_type, " jpg ");  // kept as ExifTool wrote it
    // Classification trims and upper-cases the kept text, so " jpg " counts as JPEG.
    EXPECT_EQ(r[5].category, Category::direct);
    EXPECT_EQ(r[5].media_kind, MediaKind::image);

    // With no FileType and an unknown extension the record is unsupported, but it is not an error,
    // since an object did name it.
    EXPECT_EQ(r[6].category, Category::unsupported);
    EXPECT_FALSE(r[6].error.has_value());
    EXPECT_EQ(r[7].category, Category::direct);  // no FileType: .tif counts as TIFF

#ifdef _WIN32
    EXPECT_EQ(r[8].file_type, "MP4");  // letter case doesn't matter on Windows
    EXPECT_FALSE(r[8].error.has_value());
#else
    EXPECT_EQ(r[8].error, unreadable);  // letter case matters on Linux
#endif
}

// ExifTool prints a tag such as "9e999" as a bare number beyond a double's range: that file's
// value stands as its text and the other files of the folder keep their records.
TEST(ProbeFiles, ANumberBeyondADoublesRangeSpoilsNoRecord) {
    TempDir dir;
    const std::string odd = test::make_media(Media::jpeg, dir.file("odd.jpg"));
    // -q keeps the setup run quiet. The subject is stored as text that ExifTool prints back as a
    // bare out-of-range number.
    test::run_exiftool_tool({"-q", "-overwrite_original", "-XMP-dc:Subject=9e999", odd});
    const std::string good = test::make_media(Media::jpeg, dir.file("good.jpg"));
    const std::string clip = test::make_media(Media::mp4, dir.file("clip.mp4"));
    const std::string paths[] = {odd, good, clip};
    auto records = probe_files(test::exiftool_path(), paths);
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_EQ(records->size(), 3u);
    // The value survives as its written text.
    EXPECT_EQ((*records)[0].subjects, std::vector<std::string>{"9e999"});
    // Neither the odd file nor its neighbours get an error record.
    for (const auto& record : *records) EXPECT_FALSE(record.error) << record.path << ": " << *record.error;
    EXPECT_EQ((*records)[2].file_type, "MP4");

    // Canned: strings that look like numbers stay, large numbers anywhere become their text, and
    // a Duration so written reads as infinity, as the decimal rules read its text.
    const std::string out = canned(R"([{"SourceFile":"/v/9e999 \"1e999\".jpg","FileType":"JPEG","FileSize":1e400,)"
                                   R"("Duration":-9E+999,"Subject":[1e999,"2e999",3,4.5e-999]}])");
    FakeExifTool fake(dir.path(), {.out = out});
    const std::string named[] = {abs_path("v/9e999 \"1e999\".jpg")};
    auto read = probe_files(fake.path(), named);
    ASSERT_TRUE(read) << read.error().message;
    const ProbeRecord& record = read->at(0);
    EXPECT_FALSE(record.error);
    EXPECT_EQ(record.file_type, "JPEG");
    // 1e999 stays as written, "2e999" was already text, 3 becomes "3", and 4.5e-999, below the
    // smallest double, becomes "0.0".
    EXPECT_EQ(record.subjects, (std::vector<std::string>{"1e999", "2e999", "3", "0.0"}));
    ASSERT_TRUE(record.duration_sec);
    // -9E+999 overflows under the decimal rules to negative infinity instead of failing.
    EXPECT_EQ(*record.duration_sec, -std::numeric_limits<double>::infinity());
}

TEST(DurationSeconds, ReadsNumbersAndTheThreeTextForms) {
    struct Case {
        const char* json;
        std::optional<double> seconds;
    };
    // Accepted forms: bare numbers, a number then whitespace then "s", exactly three colon fields
    // (0:0:1e1 gives 0*3600 + 0*60 + 10 = 10), and plain numeric text with surrounding spaces.
    // Anything else, and any JSON that is neither string nor number, gives nullopt.
    for (const auto& c : std::vector<Case>{
             {"12", 12.0},
             {"12.25", 12.25},
             {"18446744073709551615", 18446744073709551615.0},
             {R"("12.5 s")", 12.5},
             {R"("  12.5   s  ")", 12.5},
             {R"("0 s")", 0.0},
             {R"("12.5s")", std::nullopt},
             {R"(" s")", std::nullopt},
             {R"("01:02:03.5")", 3723.5},
             {R"("0:0:1e1")", 10.0},
             {R"("-1:00:00")", -3600.0},
             {R"("1:30")", std::nullopt},
             {R"("1:2:3:4")", std::nullopt},
             {R"("01: 02:03")", std::nullopt},
             {R"("01:02:")", std::nullopt},
             {R"("7.25")", 7.25},
             {R"("  7.25  ")", 7.25},
             {R"("1,000")", std::nullopt},
             {R"("")", std::nullopt},
             {R"("approx 3 s")", std::nullopt},
             {"null", std::nullopt},
             {"true", std::nullopt},
             {"[1]", std::nullopt},
             {R"({"v":1})", std::nullopt},
         }) {
        EXPECT_EQ(duration_seconds(nlohmann::json::parse(c.json)), c.seconds) << c.json;
    }
    // Infinite and NaN results are accepted, so the result isn't limited to finite values.
    auto inf = duration_seconds(nlohmann::json::parse(R"("inf s")"));
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(std::isinf(*inf));
    auto nan = duration_seconds(nlohmann::json::parse(R"("NaN")"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ClassifyContainer, ByFileTypeElseByExtension) {
    struct Case {
        std::optional<std::string> file_type;
        const char* path;
        Category category;
        MediaKind kind;
    };
    const auto d = Category::direct, r = Category::remux, u = Category::unsupported;
    const auto img = MediaKind::image, vid = MediaKind::video, unk = MediaKind::unknown;
    // When a FileType is present it alone decides, after trimming and case folding, so PNG on
    // a.jpg is a direct image and an empty FileType is unsupported. Without one, the last
    // extension decides, ignoring case. A name that is only an extension, ends in a dot, or has
    // none is unsupported, while /dir.mp4/ still counts as video. Variants are recognised only in
    // the listed spellings, apart from case and surrounding spaces.
    for (const auto& c : std::vector<Case>{
             {"JPEG", "/x", d, img},       {"jpg ", "/x", d, img},        {" tif", "/x", d, img},
             {"heic", "/x", d, img},       {"JXL", "/x", d, img},         {"3G2", "/x", d, vid},
             {"AVI", "/x", r, vid},        {"m4v", "/x", d, vid},         {"MPEG-TS", "/x", r, vid},
             {"M2TS", "/x", r, vid},       {"WebM", "/x", r, vid},        {"MPEG", "/a.mp4", u, unk},
             {"", "/a.mp4", u, unk},       {"PNG", "/a.jpg", d, img},     {"JPEGX", "/a.jpg", u, unk},
             {std::nullopt, "/a.mp4", d, vid},   {std::nullopt, "/a.TIF", d, img},
             {std::nullopt, "/a.jpg", d, img},   {std::nullopt, "/a.b.mkv", r, vid},
             {std::nullopt, "/a.m2t", r, vid},   {std::nullopt, "/.mp4", u, unk},
             {std::nullopt, "/a.", u, unk},      {std::nullopt, "/noext", u, unk},
             {std::nullopt, "/dir/..", u, unk},  {std::nullopt, "/", u, unk},
             {std::nullopt, "/a.xyz", u, unk},   {std::nullopt, "/dir.mp4/", d, vid},
             {std::nullopt, "/old.AVI", r, vid},
             // ExifTool's names for variants of the listed image formats, as it spells them.
             {"WEBP (lossless)", "/x", d, img},  {"Extended WEBP", "/x", d, img},
             {"Extended WEBP (lossless)", "/x", d, img},            {" extended webp (LOSSLESS) ", "/x", d, img},
             {"APNG", "/a.mkv", d, img},         {"JPS", "/x", d, img},     {"MPO", "/x", d, img},
             {"INSP", "/x", d, img},             {"THM", "/x", d, img},     {"HEIF", "/x", d, img},
             {"HEICS", "/x", d, img},            {"HEIFS", "/x", d, img},   {std::nullopt, "/a.apng", d, img},
             // Not variants, or not written as they are.
             {"JXL Codestream", "/a.jxl", u, unk}, {"WEBP lossless", "/x", u, unk}, {"(lossless)", "/x", u, unk},
             {"MNG", "/x", u, unk},              {"BTF", "/a.tif", u, unk}, {"PNG (lossless)", "/x", u, unk},
         }) {
        auto kind = classify_container(c.file_type, c.path);
        EXPECT_EQ(kind.category, c.category) << c.file_type.value_or("(none)") << " " << c.path;
        EXPECT_EQ(kind.media_kind, c.kind) << c.file_type.value_or("(none)") << " " << c.path;
    }
}

TEST(NormalizeFileType, TrimsUpperCasesAndMapsTheTwoAliases) {
    // Trimming includes a tab. jpg maps to JPEG and Tif to TIFF, while jpgx is only upper-cased.
    EXPECT_EQ(normalize_file_type(" jpg\t"), "JPEG");
    EXPECT_EQ(normalize_file_type("Tif"), "TIFF");
    EXPECT_EQ(normalize_file_type("jpgx"), "JPGX");
    EXPECT_EQ(normalize_file_type("mpeg-ts"), "MPEG-TS");
    // U+3000 counts as whitespace, so text holding only that trims to empty.
    EXPECT_EQ(normalize_file_type("\u3000"), "");
}

TEST(NormalizeFileType, UpperCaseIsTheFullUnicodeMapping) {
    // The skip applies only under Wine, and only when ß fails to become SS there.
    if (platform::to_upper("ß") != "SS" && test::under_wine())
        GTEST_SKIP() << "Wine has no icu.dll, so only one-for-one case mappings; Windows carries it";
    // ß upper-cases to two letters, so the result is longer than the input.
    EXPECT_EQ(normalize_file_type("straße"), "STRASSE");
}
