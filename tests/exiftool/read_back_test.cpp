/*
 * Tests read_marks, which runs ExifTool with a JSON request for the XMP-dc:Subject and
 * XMP-iptcExt:DigitalSourceType tags of one file and returns its subjects and digital source type.
 * Canned runs from FakeExifTool pin down the argument file, how the first JSON element is parsed
 * and how failures become messages. Runs of the real ExifTool check that keywords it writes,
 * including through mark_args, are read back in order.
 */
#include <gtest/gtest.h>

#include "core/markers.hpp"
#include "exiftool/options.hpp"
#include "exiftool/read_back.hpp"
#include "exiftool/run.hpp"
#include "support/fake_exiftool.hpp"
#include "support/support.hpp"
#include "tools.hpp"

using namespace nimbrel;
using nimbrel::test::FakeExifTool;
using nimbrel::test::FakeRun;
using nimbrel::test::Media;
using nimbrel::test::TempDir;

// The output has leading spaces, a trailing newline and a second element, and its SourceFile
// differs from the file asked for; only the first element is used, and its SourceFile is not
// compared.
TEST(ReadMarks, ReadsOnlyTheFirstElementOfTheOutput) {
    TempDir dir;
    FakeExifTool fake(dir.path(),
                      {.out = R"(  [{"SourceFile":"/elsewhere","Subject":["a","b"],"DigitalSourceType":"dst"},{"Subject":"c"}]
)"});
    const std::string file = test::abs_path("x.jpg");
    auto back = read_marks(fake.path(), file);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->subjects, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(back->digital_source_type, "dst");
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The argument file ends with -j, the two tag names and the spelled file path, one per line,
    // after whatever head the runner puts first.
    EXPECT_TRUE(calls[0].argument_file.ends_with("\n-j\n-XMP-dc:Subject\n-XMP-iptcExt:DigitalSourceType\n" +
                                                 test::spelled(file) + "\n"))
        << calls[0].argument_file;
}

TEST(ReadMarks, HandlesEmptyGarbageAndFailingRuns) {
    TempDir dir;
    struct Case {
        FakeRun run;
        std::optional<std::string> error;  // none: empty read-back expected
    };
    // A non-text DigitalSourceType such as 5 is ignored rather than failing. Empty, non-JSON and
    // non-array output fail with a message that has detail after the prefix. On a non-zero exit,
    // warning lines are dropped and the error line becomes the message; with warnings only, a
    // fixed message is used.
    for (const auto& c : std::vector<Case>{
             {{.out = "[]"}, std::nullopt},
             {{.out = R"([{"DigitalSourceType":5}])"}, std::nullopt},
             {{.out = ""}, "解析标签输出失败: "},
             {{.out = "Warning: not json"}, "解析标签输出失败: "},
             {{.out = R"({"Subject":"a"})"}, "解析标签输出失败: "},
             {{.out = "[]", .err = "Warning: w\nError: File not found - /x.jpg\n", .exit_code = 1},
              "Error: File not found - /x.jpg"},
             {{.out = "[]", .err = "Warning: only\n", .exit_code = 1}, "读取标签失败"},
         }) {
        TempDir run_dir;
        FakeExifTool fake(run_dir.path(), c.run);
        auto back = read_marks(fake.path(), test::abs_path("x.jpg"));
        if (!c.error) {
            ASSERT_TRUE(back.has_value()) << c.run.out << ": " << back.error().message;
            EXPECT_TRUE(back->subjects.empty());
            EXPECT_FALSE(back->digital_source_type.has_value());
        } else {
            ASSERT_FALSE(back.has_value()) << c.run.out;
            // An expected text ending in ": " is only a prefix, so the check also requires some
            // detail after it.
            if (c.error->ends_with(": ")) {
                EXPECT_TRUE(back.error().message.starts_with(*c.error)) << back.error().message;
                EXPECT_GT(back.error().message.size(), c.error->size());
            } else {
                EXPECT_EQ(back.error().message, *c.error);
            }
        }
    }
}

TEST(ReadMarks, RefusesABadPathWithoutRunning) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    // Both refusals come before any run: a relative path, and a newline that would split the path
    // across two lines of the argument file.
    EXPECT_EQ(read_marks(fake.path(), "clip.mp4").error().message, "仅支持绝对路径: clip.mp4");
    EXPECT_EQ(read_marks(fake.path(), test::abs_path("a\nb")).error().message, "文件路径包含非法控制字符");
    EXPECT_TRUE(fake.calls().empty());
}

TEST(ReadMarks, SeesAKeywordThatExifToolWrote) {
    TempDir dir;
    const std::string keyword(COMPLIANCE_KEYWORD);
    for (auto [kind, name] : std::vector<std::pair<Media, std::string>>{
             {Media::jpeg, "带 空格 的照片.jpg"}, {Media::mp4, "clip one.mp4"}, {Media::png, "p.png"}}) {
        // Names with spaces and CJK characters check that the path reaches ExifTool intact.
        const std::string file = test::make_media(kind, dir.file(name));
        // Through an argument file: Windows' ExifTool can't read "带" from its command line.
        test::run_exiftool_tool({"-overwrite_original", "-XMP-dc:Subject+=first", "-XMP-dc:Subject+=" + keyword, file});
        auto back = read_marks(test::exiftool_path(), file);
        ASSERT_TRUE(back.has_value()) << name << ": " << back.error().message;
        EXPECT_EQ(back->subjects, (std::vector<std::string>{"first", keyword})) << name;
        // The compliance keyword among the subjects is detected as the synthetic-performer marker.
        EXPECT_EQ(detect_markers(back->subjects, back->digital_source_type), std::vector<std::string>{"synthetic-performer"});
    }
}

TEST(ReadMarks, WritingWithMarkArgsTwiceListsTheKeywordOnce) {
    TempDir dir;
    const std::string file = test::make_media(Media::jpeg, dir.file("a.jpg"));
    const std::vector<std::string> keywords = {std::string(COMPLIANCE_KEYWORD)};
    for (int i = 0; i < 2; ++i) {
        // Writing the same keyword list twice still leaves a single copy, and afterwards the
        // folder holds only a.jpg, so writing in place leaves no extra file.
        auto run = run_exiftool(test::exiftool_path(), write_in_place_args(mark_args(keywords, std::nullopt), file));
        ASSERT_TRUE(run.has_value());
        ASSERT_TRUE(run->success) << run->stderr_text;
    }
    auto back = read_marks(test::exiftool_path(), file);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->subjects, keywords);
    EXPECT_TRUE(test::list_names(dir.path()) == std::vector<std::string>{"a.jpg"});
}

TEST(ReadMarks, MissingFileGivesExifToolsErrorLine) {
    TempDir dir;
    auto back = read_marks(test::exiftool_path(), dir.file("gone.jpg"));
    ASSERT_FALSE(back.has_value());
    // The message is taken from ExifTool's error output, so it names the missing file.
    EXPECT_NE(back.error().message.find("gone.jpg"), std::string::npos) << back.error().message;
}
