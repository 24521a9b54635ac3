/*
 * Tests the ExifTool answer readers. subjects_of turns the Subject value of one JSON element into
 * texts. exiftool_answer matches each requested path to the object whose SourceFile equals it.
 * read_exiftool_answer first checks the paths, then runs exiftool once with the caller's argument
 * builder and hands the output to exiftool_answer. FakeExifTool answers with the configured output
 * and records each call's arguments and argument file.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exiftool/answer.hpp"
#include "exiftool/options.hpp"
#include "support/fake_exiftool.hpp"
#include "support/support.hpp"
#include "tools.hpp"

using namespace nimbrel;
using nimbrel::test::FakeExifTool;
using nimbrel::test::TempDir;

// Strings are kept as they are. Inside an array, scalars become their JSON text and nested arrays
// or objects become compact JSON. A lone number is kept, but a lone true, null or object, a
// missing key, or an element that is not an object gives no subjects.
TEST(SubjectsOf, TurnsEveryShapeIntoTexts) {
    struct Case {
        const char* element;
        std::vector<std::string> subjects;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"Subject":"one"})", {"one"}},
             {R"({"Subject":2024})", {"2024"}},
             {R"({"Subject":1.5})", {"1.5"}},
             {R"({"Subject":-3})", {"-3"}},
             {R"({"Subject":["text",1,true,null,[1,"a"],{"k":"v"}]})",
              {"text", "1", "true", "null", R"([1,"a"])", R"({"k":"v"})"}},
             {R"({"Subject":[]})", {}},
             {R"({"Subject":null})", {}},
             {R"({"Subject":true})", {}},
             {R"({"Subject":{"a":1}})", {}},
             {R"({"Other":"x"})", {}},
             {R"(["Subject"])", {}},
             {R"("Subject")", {}},
         })
        EXPECT_EQ(subjects_of(nlohmann::json::parse(c.element)), c.subjects) << c.element;
}

// The answer readers of the probe and the inspection: each file of the list gets its object by
// its key (the last one when listed twice), or the unreadable text; output that is JSON but no
// array fails with the caller's own words.
TEST(ExifToolAnswer, MatchesEachFileOrGivesTheUnreadableText) {
    // The number 1 and the object with a numeric SourceFile are skipped. /v/a.jpg is requested
    // twice and answered twice, so both requests get the later object, with t = new.
    const std::vector<std::string> paths{"/v/a.jpg", "/v/gone.mp4", "/v/a.jpg"};
    // With names_type set, the JSON type name is appended to text, which gives "no array but
    // object" below.
    const NotArrayText not_array{.text = "no array but ", .names_type = true};
    auto read = exiftool_answer(paths, R"( [1,{"SourceFile":2},{"SourceFile":"/v/a.jpg","t":"old"},
                                           {"SourceFile":"/v/a.jpg","t":"new"}] )", not_array);
    ASSERT_TRUE(read) << read.error();
    ExifToolAnswer answer = std::move(*read);  // the objects stay where they were
    // file(i) holds something pointer-like to the matched object, so file(2) and file(0) compare
    // equal because they point at the same object.
    ASSERT_TRUE(answer.file(0));
    EXPECT_EQ((*answer.file(0))->at("t"), "new");
    EXPECT_EQ(answer.file(1).error().message, UNREADABLE_FILE_TEXT);
    EXPECT_EQ(*answer.file(2), *answer.file(0));

    // Output that is only whitespace reads as no objects rather than a parse error, so every path
    // gets the unreadable text.
    auto empty = exiftool_answer(paths, " \n ", not_array);
    ASSERT_TRUE(empty);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(empty->file(i).error().message, UNREADABLE_FILE_TEXT);

    EXPECT_EQ(exiftool_answer(paths, R"({"SourceFile":"/v/a.jpg"})", not_array).error().message,
              "解析 exiftool 输出失败: no array but object");
    // A second value after the array makes the output unparseable, so the whole call fails with
    // the parse prefix.
    EXPECT_TRUE(exiftool_answer(paths, "[1] 2", not_array).error().message.starts_with("解析 exiftool 输出失败: "));
}

// A relative path anywhere in the list stops the call before exiftool starts, so the fake records
// no call.
TEST(ExifToolAnswer, ChecksEveryPathBeforeOneRunWithTheCallersOptions) {
    TempDir dir;
    const std::string a = test::abs_path("a.jpg"), b = test::abs_path("b.jpg");
    FakeExifTool fake(dir.path(), {.out = "[]"});
    const NotArrayText not_array{};
    EXPECT_EQ(read_exiftool_answer(fake.path(), std::vector<std::string>{a, "b.jpg"}, inspect_args, not_array).error().message,
              "仅支持绝对路径: b.jpg");
    EXPECT_TRUE(fake.calls().empty());

    // With valid paths there is exactly one run. The argument file ends with the inspect options
    // and then each path on its own line, in list order.
    auto answer = read_exiftool_answer(fake.path(), std::vector<std::string>{a, b}, inspect_args, not_array);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->file(1).error().message, UNREADABLE_FILE_TEXT);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].argument_file.ends_with("-j\n-G1\n-a\n" + test::spelled(a) + "\n" + test::spelled(b) + "\n"))
        << calls[0].argument_file;
}
