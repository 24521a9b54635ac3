/*
 * Checks the hand-written JSON writers for the result records. Each to_json gives compact text
 * with its keys in a fixed camelCase order, absent optionals as null, empty lists as [], and enum
 * values as their fixed texts. The helpers in the anonymous namespace call write_json_number and
 * write_json_string directly, so number and string formatting can be checked on their own. keys_of
 * reparses output so that only the order of the keys is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "core/records_json.hpp"

using namespace nimbrel;
using nlohmann::ordered_json;

namespace {

// Uses ordered_json because plain nlohmann::json stores object keys sorted, which would hide the
// writer's order. Only top-level keys are collected, so nested keys are not checked here.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    const ordered_json parsed = ordered_json::parse(text);
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    return keys;
}

// The double and float overloads keep a float on the float writer. Its shortest digits differ from
// those of the same value widened to double: 1.0f / 3 gives 0.33333334 as a float but
// 0.3333333432674408 as a double.
std::string number(double v) {
    std::string out;
    write_json_number(out, v);
    return out;
}

std::string number(float v) {
    std::string out;
    write_json_number(out, v);
    return out;
}

std::string string_literal(std::string_view text) {
    std::string out;
    write_json_string(out, text);
    return out;
}

}  // namespace

TEST(RecordsJson, ProbeRecordWritesEveryKeyInOrderCompact) {
    // Only path, name and size are set. Every optional must still appear, as null or [], and
    // category and mediaKind show their defaults, unsupported and unknown.
    ProbeRecord r{.path = "/m/a b.mp4", .name = "a b.mp4", .size = 1234};
    EXPECT_EQ(to_json(r),
              R"({"path":"/m/a b.mp4","name":"a b.mp4","size":1234,"fileType":null,"durationSec":null,)"
              R"("subjects":[],"digitalSourceType":null,"markerIds":[],"category":"unsupported",)"
              R"("mediaKind":"unknown","error":null})");

    // With every field filled, strings are copied raw apart from escapes. The URL keeps its
    // slashes, the non-ASCII error text stays UTF-8, and 30.0 keeps its decimal point.
    r.file_type = "MP4";
    r.duration_sec = 30.0;
    r.subjects = {"x", "contains-synthetic-performer"};
    r.digital_source_type = "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia";
    r.marker_ids = {"synthetic-performer"};
    r.category = Category::direct;
    r.media_kind = MediaKind::video;
    r.error = "读取失败";
    EXPECT_EQ(to_json(r),
              R"({"path":"/m/a b.mp4","name":"a b.mp4","size":1234,"fileType":"MP4","durationSec":30.0,)"
              R"("subjects":["x","contains-synthetic-performer"],)"
              R"("digitalSourceType":"http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia",)"
              R"("markerIds":["synthetic-performer"],"category":"direct","mediaKind":"video","error":"读取失败"})");
}

// Default-constructed records are enough because only the top-level key sequence is compared, not
// the values.
TEST(RecordsJson, KeyOrderOfEveryRecord) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys_of(to_json(MarkResult{})),
              (Keys{"path", "status", "outputPath", "subjects", "markerIds", "remuxed", "note", "error"}));
    EXPECT_EQ(keys_of(to_json(UnmarkResult{})),
              (Keys{"path", "status", "outputPath", "removedMarkerIds", "note", "error"}));
    EXPECT_EQ(keys_of(to_json(InspectRecord{})),
              (Keys{"path", "name", "size", "fileType", "mediaKind", "keywordGroups", "hasMarkKeyword", "tagCount",
                    "allTags", "error"}));
    EXPECT_EQ(keys_of(to_json(TranscodeProbeRecord{})),
              (Keys{"path", "name", "size", "durationSec", "videoCodec", "audioCodec", "error"}));
    EXPECT_EQ(keys_of(to_json(TranscodeResult{})),
              (Keys{"path", "status", "outputPath", "outputSize", "sourceCodec", "note", "error"}));
    EXPECT_EQ(keys_of(to_json(MarkProgress{})), (Keys{"path", "index", "total", "stage"}));
    EXPECT_EQ(keys_of(to_json(TranscodeProgress{})), (Keys{"path", "index", "total", "stage", "percent"}));
    EXPECT_EQ(keys_of(to_json(AppInfo{})),
              (Keys{"keyword", "version", "exiftoolOk", "ffmpegOk", "exiftoolVersion", "markers"}));
    EXPECT_EQ(keys_of(to_json(MarkerDescriptor{})),
              (Keys{"id", "field", "value", "label", "description", "defaultOn"}));
}

// Nested records are written inline with their own fixed key order. The newline inside a tag value
// becomes the two-character escape \n.
TEST(RecordsJson, NestedRecordsAndOptionalIntegers) {
    InspectRecord r{.path = "/a.jpg", .name = "a.jpg", .size = 7, .media_kind = MediaKind::image,
                    .keyword_groups = {{.source = "XMP-dc:Subject", .values = {"k1", "k2"}}},
                    .has_mark_keyword = true, .tag_count = 2,
                    .all_tags = {{.group = "File", .name = "FileName", .value = "a.jpg"},
                                 {.group = "EXIF", .name = "Comment", .value = "line1\nline2"}}};
    EXPECT_EQ(to_json(r),
              R"({"path":"/a.jpg","name":"a.jpg","size":7,"fileType":null,"mediaKind":"image",)"
              R"("keywordGroups":[{"source":"XMP-dc:Subject","values":["k1","k2"]}],"hasMarkKeyword":true,)"
              R"("tagCount":2,"allTags":[{"group":"File","name":"FileName","value":"a.jpg"},)"
              R"({"group":"EXIF","name":"Comment","value":"line1\nline2"}],"error":null})");

    // 18446744073709551615 is the largest uint64 and must come out digit for digit. Going through
    // a double, with its 53-bit mantissa, could not give that.
    TranscodeResult t{.path = "/v.mkv", .status = TranscodeStatus::success, .output_path = "/v_h264.mp4",
                      .output_size = 18446744073709551615ull, .source_codec = "hevc"};
    EXPECT_EQ(to_json(t), R"({"path":"/v.mkv","status":"success","outputPath":"/v_h264.mp4",)"
                          R"("outputSize":18446744073709551615,"sourceCodec":"hevc","note":null,"error":null})");

    // exiftoolVersion is left empty and prints null. The marker's field enum prints as
    // digitalSourceType, while the status and stage enums in these tests print in snake_case.
    AppInfo info{.keyword = "k", .version = "0.3.0", .exiftool_ok = true, .ffmpeg_ok = false,
                 .markers = {{.id = "m", .field = MarkerField::digital_source_type, .value = "v", .label = "l",
                              .description = "d", .default_on = false}}};
    EXPECT_EQ(to_json(info), R"({"keyword":"k","version":"0.3.0","exiftoolOk":true,"ffmpegOk":false,)"
                             R"("exiftoolVersion":null,"markers":[{"id":"m","field":"digitalSourceType",)"
                             R"("value":"v","label":"l","description":"d","defaultOn":false}]})");
}

// A batch is a JSON array of the single-record texts joined by commas. An empty span gives [], not
// an empty string or null.
TEST(RecordsJson, BatchAnswers) {
    EXPECT_EQ(to_json(std::span<const ProbeRecord>()), "[]");
    EXPECT_EQ(to_json(std::span<const MarkResult>()), "[]");
    std::vector<UnmarkResult> two{{.path = "/a", .status = UnmarkStatus::not_marked},
                                  {.path = "/b", .status = UnmarkStatus::success, .removed_marker_ids = {"x"}}};
    EXPECT_EQ(to_json(std::span<const UnmarkResult>(two)),
              R"([{"path":"/a","status":"not_marked","outputPath":null,"removedMarkerIds":[],"note":null,"error":null},)"
              R"({"path":"/b","status":"success","outputPath":null,"removedMarkerIds":["x"],"note":null,"error":null}])");
}

// Durations are written as the shortest text that reads back to the same double, with .0 added to
// whole values: 86400.0 * 365 = 31536000 becomes 31536000.0. Infinity, negative infinity and NaN
// have no JSON form and become null.
TEST(RecordsJson, DoublesAreShortestRoundTripWithWholeValuesAsDecimals) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double in; const char* out; };
    for (const auto& c : std::vector<Case>{
             {30.0, "30.0"}, {0.0, "0.0"}, {12.5, "12.5"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
             {5025.041, "5025.041"}, {0.000041, "0.000041"}, {86400.0 * 365, "31536000.0"},
             {inf, "null"}, {-inf, "null"}, {std::nan(""), "null"}})
        EXPECT_EQ(number(c.in), c.out) << c.in;
    // Far outside durations: any form that reads back exactly.
    for (double v : {1e300, 5e-324, -2.5e-12}) EXPECT_EQ(std::strtod(number(v).c_str(), nullptr), v) << number(v);
}

// A float percent prints the shortest digits that read back as the same float. 1.0f / 3 gives the
// 8 digits 0.33333334, and 99.99f gives 99.99 although its binary value is not exactly 99.99.
TEST(RecordsJson, PercentUsesTheDigitsOfTheSinglePrecisionValue) {
    struct Case { float in; const char* out; };
    for (const auto& c : std::vector<Case>{{12.5f, "12.5"}, {1.0f / 3, "0.33333334"}, {100.0f, "100.0"},
                                           {0.0f, "0.0"}, {99.99f, "99.99"},
                                           {std::numeric_limits<float>::infinity(), "null"},
                                           {std::numeric_limits<float>::quiet_NaN(), "null"}})
        EXPECT_EQ(number(c.in), c.out) << c.in;

    // Inside a TranscodeProgress the same float digits appear. After percent is reset, the key is
    // still written, with null.
    TranscodeProgress p{.path = "/v.mp4", .index = 2, .total = 5, .stage = TranscodeStage::encoding,
                        .percent = 1.0f / 3};
    EXPECT_EQ(to_json(p), R"({"path":"/v.mp4","index":2,"total":5,"stage":"encoding","percent":0.33333334})");
    p.percent.reset();
    p.stage = TranscodeStage::cancelled;
    EXPECT_EQ(to_json(p), R"({"path":"/v.mp4","index":2,"total":5,"stage":"cancelled","percent":null})");
}

// A duration that is absent or not finite is written as null.
TEST(RecordsJson, DurationAndSizeAsTheRecordsWriteThem) {
    // Each case looks only at the slice around durationSec using find, so the other fields don't
    // matter. A size of 0 is written as 0, not as null.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, R"("size":0,"fileType":null,"durationSec":null,)"},
        {std::numeric_limits<double>::infinity(), R"("size":0,"fileType":null,"durationSec":null,)"},
        {2.5, R"("size":0,"fileType":null,"durationSec":2.5,)"},
    };
    for (const auto& [seconds, expected] : cases) {
        ProbeRecord r{.path = "/a.mp4", .name = "a.mp4", .size = 0, .duration_sec = seconds};
        EXPECT_NE(to_json(r).find(expected), std::string::npos) << to_json(r);
    }
}

TEST(RecordsJson, OnlyQuoteBackslashAndControlsAreEscaped) {
    struct Case { std::string in, out; };
    for (const auto& c : std::vector<Case>{
             {"原文件删除失败，请手动删除", "\"原文件删除失败，请手动删除\""},
             {"a\nb", R"("a\nb")"},
             {"/m/say \"hi\".mp4", R"("/m/say \"hi\".mp4")"},
             {"C:\\x", R"("C:\\x")"},
             {std::string("\x01\x1f\t\r\b\f", 6), R"("\u0001\u001f\t\r\b\f")"},
             {"/ é € 😀 \x7f", "\"/ é € 😀 \x7f\""},
             {"bad\xff" "name", "\"bad\xEF\xBF\xBDname\""},  // not text: made lossy, never raw
         })
        EXPECT_EQ(string_literal(c.in), c.out) << c.in;
}

// to_text gives the fixed wire text of each enum. end_stage maps a final status to the last
// progress stage: success becomes done, while already_marked, not_marked, failed and cancelled map
// to stages of the same name.
TEST(RecordsJson, FixedTextsAndEndStages) {
    EXPECT_EQ(to_text(MarkStatus::already_marked), "already_marked");
    EXPECT_EQ(to_text(UnmarkStatus::not_marked), "not_marked");
    EXPECT_EQ(to_text(MarkStage::verifying), "verifying");
    EXPECT_EQ(to_text(TranscodeStatus::skipped), "skipped");
    EXPECT_EQ(to_text(Category::remux), "remux");
    EXPECT_EQ(to_text(MarkerField::subject), "subject");
    EXPECT_EQ(end_stage(MarkStatus::success), MarkStage::done);
    EXPECT_EQ(end_stage(MarkStatus::already_marked), MarkStage::already_marked);
    EXPECT_EQ(end_stage(MarkStatus::failed), MarkStage::failed);
    EXPECT_EQ(end_stage(UnmarkStatus::success), MarkStage::done);
    EXPECT_EQ(end_stage(UnmarkStatus::not_marked), MarkStage::not_marked);
    EXPECT_EQ(end_stage(TranscodeStatus::cancelled), TranscodeStage::cancelled);
    EXPECT_EQ(end_stage(TranscodeStatus::success), TranscodeStage::done);
}
