// Inspection: real files read by the real ExifTool, and the record rules on canned output.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "commands/collect.hpp"
#include "inspect.hpp"
#include "support/fake_bridge.hpp"
#include "support/stand_in.hpp"
#include "support/support.hpp"

namespace nimbrel::test {
namespace {

using nlohmann::json;

// Request body for the inspect_files command: an object whose paths member lists the given paths.
std::string paths_json(const std::vector<std::string>& paths) { return json{{"paths", paths}}.dump(); }

// Runs inspect_files through call_command and expects it to be handled with an answer; otherwise a
// default Answer is returned, so the caller's checks fail instead of crashing.
Answer inspect(const AppHandle& app, const std::vector<std::string>& paths) {
    auto outcome = call_command(app, "inspect_files", paths_json(paths));
    EXPECT_TRUE(outcome.handled && outcome.answer);
    return outcome.answer.value_or(Answer{});
}

// One record from a canned object for the file /v/a.jpg.
InspectRecord record_of(std::string members) {
    // The members are spliced in after SourceFile, so an empty string gives a record with no tags
    // at all.
    std::string out = R"([{"SourceFile":"/v/a.jpg")" + (members.empty() ? "" : "," + members) + "}]";
    std::vector<std::string> paths{"/v/a.jpg"};
    auto records = inspect_records(paths, out);
    EXPECT_TRUE(records) << records.error();
    // On a parse failure the test is marked failed and an empty record is returned.
    return records ? records->at(0) : InspectRecord{};
}

std::vector<std::string> sources(const InspectRecord& r) {
    std::vector<std::string> out;
    for (const auto& g : r.keyword_groups) out.push_back(g.source);
    return out;
}

// Returns the value of the first tag with that group and name, failing the test if there is none.
std::string tag_value(const InspectRecord& r, std::string_view group, std::string_view name) {
    for (const auto& t : r.all_tags)
        if (t.group == group && t.name == name) return t.value;
    ADD_FAILURE() << "no tag " << group << ":" << name;
    return {};
}

TEST(InspectRealFiles, KeywordsInSeveralGroups) {
    TempDir dir;
    std::string photo = make_media(Media::jpeg, dir.file("照片 1.jpg"));
    // Keywords go into three groups: two values each in IPTC and XMP-dc, one of them the mark
    // keyword, and one hierarchical value.
    run_exiftool_tool({"-q", "-overwrite_original", "-XMP-dc:Subject=other",
                               "-XMP-dc:Subject=contains-synthetic-performer", "-IPTC:Keywords=k1",
                               "-IPTC:Keywords=k2", "-XMP-lr:HierarchicalSubject=a|b", photo});
    std::string plain = make_media(Media::mp4, dir.file("clip.mp4"));
    FakeApp app;
    Answer answer = inspect(app.handle, {photo, plain});
    ASSERT_TRUE(answer.resolved) << answer.text;
    json records = json::parse(answer.text);
    ASSERT_EQ(records.size(), 2u);

    const json& r = records[0];
    EXPECT_EQ(r["path"], photo);
    EXPECT_EQ(r["name"], "照片 1.jpg");
    // size is the byte count on disk, read through the native form of the path.
    EXPECT_EQ(r["size"], std::filesystem::file_size(native_path(photo)));
    EXPECT_EQ(r["fileType"], "JPEG");
    EXPECT_EQ(r["mediaKind"], "image");
    EXPECT_EQ(r["hasMarkKeyword"], true);
    EXPECT_TRUE(r["error"].is_null());
    // Groups are listed by source name and keep their values in the order written.
    EXPECT_EQ(r["keywordGroups"],
              json::parse(R"([{"source":"IPTC:Keywords","values":["k1","k2"]},
                              {"source":"XMP-dc:Subject","values":["other","contains-synthetic-performer"]},
                              {"source":"XMP-lr:HierarchicalSubject","values":["a|b"]}])"));
    EXPECT_EQ(r["tagCount"], r["allTags"].size());
    std::vector<std::string> keys;
    for (const auto& t : r["allTags"]) keys.push_back(t["group"].get<std::string>() + ":" + t["name"].get<std::string>());
    // All tags, File:FileType among them, are sorted by the byte order of "group:name", and
    // tagCount counts them.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "tags in byte order of their keys";
    EXPECT_NE(std::find(keys.begin(), keys.end(), "File:FileType"), keys.end());

    // The untouched MP4 is a video with no keyword group, given as an empty array.
    EXPECT_EQ(records[1]["mediaKind"], "video");
    EXPECT_EQ(records[1]["hasMarkKeyword"], false);
    EXPECT_EQ(records[1]["keywordGroups"], json::array());
}

// In a folder named in another script than the ANSI code page's, as a user profile may be: the
// fixture is written through the program's own runner, the names in its argument file.
TEST(InspectRealFiles, ANumberBeyondADoublesRangeIsShownAsWritten) {
    TempDir dir;
    const std::string folder = dir.file("张三");
    std::filesystem::create_directories(native_path(folder));
    const std::string odd = make_media(Media::jpeg, dir.file("张三/odd.jpg"));
    // 9e999 lies past the range of a double, yet the tag shows the text as ExifTool printed it.
    run_exiftool_tool({"-q", "-overwrite_original", "-XMP-dc:Subject=9e999", odd});
    make_media(Media::jpeg, dir.file("张三/good.jpg"));
    // The folder is expanded to its image files within the inspect batch limit and inspected in
    // one batch; the order of the records is not assumed.
    auto files = collect_input_paths(std::vector<std::string>{folder}, INSPECT_BATCH_LIMIT, {IMAGE_EXTENSIONS});
    ASSERT_TRUE(files) << files.error();
    auto records = inspect_batch(exiftool_path(), *files);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 2u);
    for (const auto& record : *records) EXPECT_FALSE(record.error) << record.path;
    const InspectRecord& shown = records->at(0).path == odd ? records->at(0) : records->at(1);
    EXPECT_EQ(tag_value(shown, "XMP-dc", "Subject"), "9e999");
}

TEST(InspectRealFiles, NonMediaFileNamedDirectlyIsInspected) {
    TempDir dir;
    std::string notes = dir.file("notes.txt");
    write_bytes(notes, "hello\n");
    FakeApp app;
    // The missing path is dropped while the paths are collected, so only the text file gets a
    // record: of unknown kind, but with tags from ExifTool.
    json records = json::parse(inspect(app.handle, {notes, dir.file("missing.jpg")}).text);
    ASSERT_EQ(records.size(), 1u) << "a path that names nothing gets no record";
    EXPECT_EQ(records[0]["mediaKind"], "unknown");
    EXPECT_GT(records[0]["tagCount"], 0);
}

TEST(InspectRecordRules, KeywordMatching) {
    // Only a whole, case-sensitive value equal to contains-synthetic-performer sets
    // has_mark_keyword; a different case, a leading space or a comma list does not. Description
    // and a lowercase tag name form no group, and neither do a null, boolean, object or empty
    // array. A tag without a group, such as Keywords, falls into Other. Groups are listed in byte
    // order, IPTC before XMP.
    struct Case {
        const char* members;
        bool has_mark;
        std::vector<std::string> groups;
    } cases[] = {
        {R"("XMP-dc:Subject":["x","contains-synthetic-performer"])", true, {"XMP-dc:Subject"}},
        {R"("XMP-dc:Subject":"Contains-Synthetic-Performer")", false, {"XMP-dc:Subject"}},
        {R"("XMP-dc:Subject":" contains-synthetic-performer")", false, {"XMP-dc:Subject"}},
        {R"("XMP-dc:Subject":"x, contains-synthetic-performer")", false, {"XMP-dc:Subject"}},
        {R"("XMP-dc:Description":"contains-synthetic-performer")", false, {}},
        {R"("XMP-dc:subject":"contains-synthetic-performer")", false, {}},
        {R"("XMP-dc:Subject":"a","IPTC:Subject":"b")", false, {"IPTC:Subject", "XMP-dc:Subject"}},
        {R"("XMP-dc:Subject":[])", false, {}},
        {R"("XMP-dc:Subject":null,"IPTC:Keywords":true,"XMP:Category":{"a":1})", false, {}},
        {R"("Keywords":"contains-synthetic-performer")", true, {"Other:Keywords"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        InspectRecord r = record_of(c.members);
        EXPECT_EQ(r.has_mark_keyword, c.has_mark);
        EXPECT_EQ(sources(r), c.groups);
    }
}

TEST(InspectRecordRules, ValueTexts) {
    // 2.50 prints as 2.5, but 25.0 keeps its decimal. 18446744073709551616, one past the largest
    // 64-bit unsigned value, becomes a double. Array items are joined with ", ", and nested
    // objects are printed as compact JSON with sorted keys.
    InspectRecord r = record_of(
        R"("XMP:Category":5,"A:Half":2.50,"A:Whole":25.0,"A:Int":25,"A:Neg":-7,"A:Big":18446744073709551616,)"
        R"("A:Mixed":["t",1,true,null,{"b":1,"a":2}],"A:Obj":{"b":[1],"a":"x"},"A:Empty":[],"A:Null":null,)"
        R"("A:Repeat":["k","k"],"One:Two:Three":"x","NoColon":"y")");
    // A numeric Category still forms a keyword group, with its value as text.
    EXPECT_EQ(r.keyword_groups.at(0).source, "XMP:Category");
    EXPECT_EQ(r.keyword_groups.at(0).values, std::vector<std::string>{"5"});
    EXPECT_EQ(tag_value(r, "A", "Half"), "2.5");
    EXPECT_EQ(tag_value(r, "A", "Whole"), "25.0");
    EXPECT_EQ(tag_value(r, "A", "Int"), "25");
    EXPECT_EQ(tag_value(r, "A", "Neg"), "-7");
    EXPECT_EQ(tag_value(r, "A", "Big"), "1.8446744073709552e+19");
    EXPECT_EQ(tag_value(r, "A", "Mixed"), R"(t, 1, true, null, {"a":2,"b":1})");
    EXPECT_EQ(tag_value(r, "A", "Obj"), R"({"a":"x","b":[1]})");
    EXPECT_EQ(tag_value(r, "A", "Empty"), "");
    EXPECT_EQ(tag_value(r, "A", "Null"), "null");
    EXPECT_EQ(tag_value(r, "A", "Repeat"), "k, k");
    // The name is split at the first colon only, and a name with no colon is put in group Other.
    EXPECT_EQ(tag_value(r, "One", "Two:Three"), "x");
    EXPECT_EQ(tag_value(r, "Other", "NoColon"), "y");
    EXPECT_EQ(r.tag_count, r.all_tags.size());
}

TEST(InspectRecordRules, OrderDuplicatesAndFileType) {
    // Keys sort in byte order, so uppercase groups come before lowercase b; the duplicate B:y
    // keeps its last value.
    InspectRecord r = record_of(R"("b:x":1,"File:FileType":7,"XMP-dc:Subject":"s","B:y":2,"B:y":3)");
    std::vector<std::string> keys;
    for (const auto& t : r.all_tags) keys.push_back(t.group + ":" + t.name);
    EXPECT_EQ(keys, (std::vector<std::string>{"B:y", "File:FileType", "XMP-dc:Subject", "b:x"}));
    EXPECT_EQ(tag_value(r, "B", "y"), "3");
    EXPECT_EQ(r.file_type, std::nullopt) << "a FileType that is not a text is not used";
    EXPECT_EQ(r.media_kind, MediaKind::image) << "then the extension decides";

    // An object with only SourceFile gives a record with no tags and no error.
    EXPECT_EQ(record_of("").tag_count, 0u);
    EXPECT_EQ(record_of("").error, std::nullopt);
}

TEST(InspectRecordRules, LongValuesAreCutByCharacters) {
    std::string exact(300, 'a');
    std::string longer(301, 'b');
    std::string chinese;
    for (int i = 0; i < 400; ++i) chinese += "标";
    std::string members =
        json{{"A:Exact", exact}, {"A:Longer", longer}, {"A:Chinese", chinese}, {"XMP-dc:Subject", longer}}.dump();
    // The dumped object's braces are stripped so its members can be spliced in after SourceFile.
    InspectRecord r = record_of(members.substr(1, members.size() - 2));
    EXPECT_EQ(tag_value(r, "A", "Exact"), exact);
    // Values longer than 300 characters are cut to 300 and get an ellipsis; exactly 300 stays
    // whole.
    EXPECT_EQ(tag_value(r, "A", "Longer"), std::string(300, 'b') + "…");
    std::string cut;
    for (int i = 0; i < 300; ++i) cut += "标";
    // The limit counts characters, not bytes: 400 three-byte characters are cut to 300 of them.
    EXPECT_EQ(tag_value(r, "A", "Chinese"), cut + "…");
    EXPECT_EQ(r.keyword_groups.at(0).values.at(0), longer) << "keyword values are never cut";
}

TEST(InspectOutput, MatchingAndBadOutput) {
    std::vector<std::string> paths{"/v/a.jpg", "/v/gone.mp4"};
    // Non-objects and a non-text SourceFile are skipped, and of two objects for /v/a.jpg the later
    // one wins, as the "new" value shows.
    auto records = inspect_records(paths, R"( [1,"x",{"SourceFile":3},{"SourceFile":"/v/a.jpg","A:t":"old"},
                                              {"SourceFile":"/v/a.jpg","A:t":"new"}] )");
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(tag_value((*records)[0], "A", "t"), "new");
    const InspectRecord& missing = (*records)[1];
    // A path with no matching object still gets a record with a fixed error, unknown kind, zero
    // size and its display name.
    EXPECT_EQ(missing.error, "无法读取（不是有效的媒体文件或文件不可访问）");
    EXPECT_EQ(missing.media_kind, MediaKind::unknown);
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.name, "gone.mp4");

    // Whitespace-only output is not a failure; every path gets an error record.
    auto empty = inspect_records(paths, " \n ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)[0].error && (*empty)[1].error);

    // Non-JSON, non-array, trailing text and broken JSON each fail the whole batch with the
    // parse-failure prefix.
    for (const char* bad : {"not json", "{}", "[] trailing", "[{]"}) {
        auto failed = inspect_records(paths, bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_TRUE(failed.error().message.starts_with("解析 exiftool 输出失败: ")) << failed.error().message;
    }
    EXPECT_EQ(inspect_records(paths, "{}").error().message, "解析 exiftool 输出失败: the output is not a JSON array");
}

// A stand-in ExifTool that keeps its argument file and prints canned output.
struct StandIn {
    TempDir dir;
    std::string resources;
    explicit StandIn(const std::string& output)
        : resources(make_resource_dir(dir.file("r"), {.exiftool_fake = FakeRun{.out = output}})) {}
    std::vector<FakeCall> calls() const { return fake_calls(native_path(resources) / "exiftool"); }
    std::size_t runs() const { return calls().size(); }
    // The argument file of the one run so far.
    std::string args() const {
        auto all = calls();
        // Empty when there has been no run or more than one.
        return all.size() == 1 ? all[0].argument_file : "";
    }
};

TEST(InspectCommand, OneRunWithTheOptionsAndEveryPath) {
    StandIn tool("garbage");
    TempDir media;
    std::string a = media.file("a.jpg"), b = media.file("b.jpg");
    write_bytes(a, "x");
    write_bytes(b, "y");
    FakeApp app(tool.resources);
    // The files hold a single byte and are not real media; the one run still happens, and its
    // garbage output fails the command.
    Answer answer = inspect(app.handle, {a, b});
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.text.starts_with("解析 exiftool 输出失败: ")) << answer.text;
    // Inspection adds -j, -G1 and -a after the fixed head, then lists every path in one argument
    // file.
    EXPECT_EQ(tool.args(),
              "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n-j\n-G1\n-a\n" + spelled(a) + "\n" + spelled(b) + "\n");
}

// A value nested past the bound would be printed by recursion: the batch fails with the reason.
TEST(InspectCommand, OutputNestedTooDeepIsRefused) {
    TempDir media;
    std::string a = media.file("a.jpg");
    write_bytes(a, "x");
    // 100000 nested arrays go far beyond the 64-level bound named in the expected message.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    StandIn tool(R"([{"SourceFile":)" + json(a).dump() + R"(,"XMP-dc:Subject":)" + deep + "}]");
    FakeApp app(tool.resources);
    Answer answer = inspect(app.handle, {a});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "解析 exiftool 输出失败: nested deeper than 64 levels");
}

TEST(InspectCommand, LimitAndPathChecksComeBeforeExifTool) {
    StandIn tool("[]");
    TempDir media;
    std::filesystem::create_directories(media.file("many"));
    // 51 files in one folder exceed the 50-file limit of a single command.
    for (int i = 0; i < 51; ++i) write_bytes(media.file("many/" + std::to_string(i) + ".jpg"), "x");
    FakeApp app(tool.resources);
    Answer over = inspect(app.handle, {media.file("many")});
    EXPECT_EQ(over.text, "单次最多处理 50 个文件，请分批");
    std::filesystem::remove(media.file("many/50.jpg"));
    // With 50 files left the limit is met, and every file gets a record.
    Answer fifty = inspect(app.handle, {media.file("many")});
    EXPECT_TRUE(fifty.resolved);
    EXPECT_EQ(json::parse(fifty.text).size(), 50u);
    const std::size_t runs = tool.runs();

    auto cwd = std::filesystem::current_path();
    // The working folder is changed so the relative path names an existing file, which shows the
    // refusal is about the path's form; the folder is restored before the checks.
    std::filesystem::current_path(media.path());
    Answer relative = inspect(app.handle, {media.file("many/1.jpg"), "many/2.jpg"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(relative.text, "仅支持绝对路径: many/2.jpg");
    EXPECT_EQ(tool.runs(), runs) << "ExifTool must not start";

    // An empty path list answers an empty array without starting ExifTool.
    Answer empty = inspect(app.handle, {});
    EXPECT_EQ(empty.text, "[]");
    EXPECT_EQ(tool.runs(), runs);
}

}  // namespace
}  // namespace nimbrel::test
