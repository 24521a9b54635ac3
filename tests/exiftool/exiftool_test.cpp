/*
 * Tests how ExifTool is run through an argument file, and the helpers built on that. run_exiftool
 * writes a fixed head plus the arguments into a numbered file in a per-process private temporary
 * folder, starts the tool with -@ and that file, captures stdout and stderr, then deletes the
 * file. The builders produce argument lists, read_marks reads the first element of a read-back,
 * and exiftool_error_text condenses stderr. FakeExifTool answers with configured output and
 * records calls, FaultScope makes named platform operations fail, and some tests use the real
 * exiftool.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <regex>
#include <set>
#include <thread>

#include "exiftool/answer.hpp"
#include "exiftool/options.hpp"
#include "exiftool/read_back.hpp"
#include "exiftool/run.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "support/fake_exiftool.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"
#include "tools.hpp"
#include "core/markers.hpp"

using namespace nimbrel;
using nimbrel::test::FakeExifTool;
using nimbrel::test::FakeRun;
using nimbrel::test::FaultScope;
using nimbrel::test::Media;
using nimbrel::test::TempDir;

namespace {

// Lists what is left in the private temporary folder, which should be nothing after a run, so an
// argument file that was not removed shows up here. A missing folder fails the test.
std::vector<std::string> private_dir_names() {
    auto dir = platform::private_temp_dir();
    EXPECT_TRUE(dir.has_value());
    return dir ? test::list_names(*dir) : std::vector<std::string>{};
}

}  // namespace

// First in this file, so it holds whether the tests run one per process or all in one.
TEST(RunExifTool, FirstRunOfTheProcessIsNumberedZero) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    ASSERT_TRUE(run_exiftool(fake.path(), std::vector<std::string>{"-ver"}).has_value());
    ASSERT_TRUE(run_exiftool(fake.path(), std::vector<std::string>{"-ver"}).has_value());
    std::set<std::string> names;
    // argv[1] is the full path of the argument file, so only its name is compared.
    for (const auto& call : fake.calls()) names.insert(std::filesystem::path(call.argv.at(1)).filename().string());
    const std::string pid = std::to_string(platform::process_id());
    // The per-process counter starts at 0 and the second run takes the next number, giving names
    // ending in -0 and -1.
    EXPECT_EQ(names, (std::set<std::string>{"nimbrel-args-" + pid + "-0.txt", "nimbrel-args-" + pid + "-1.txt"}));
}

TEST(RunExifTool, WritesArgumentsOnePerLineAfterTheFixedHeadAndRemovesTheFile) {
    TempDir dir;
    // stdout ends with the byte 0xff, which is not UTF-8. The runner hands it back as U+FFFD, as
    // expected below.
    FakeExifTool fake(dir.path(), {.out = "out\xff", .err = "err", .exit_code = 0});
    // The arguments hold quotes, non-ASCII text, a leading tab and a trailing space. Each must
    // reach the file unchanged on its own line, since the file uses no quoting.
    const std::vector<std::string> args = {"-j", "/视频/my \"clip\".mp4", "\ttab at start", "trailing space "};

    auto run = run_exiftool(fake.path(), args);
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->stdout_text, "out\uFFFD");
    EXPECT_EQ(run->stderr_text, "err");
    EXPECT_TRUE(run->success);

    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].argv.size(), 2u);
    // The command line holds only -@ and the file path, so none of the caller's arguments appear
    // on it.
    EXPECT_EQ(calls[0].argv[0], "-@");
    const std::string file = calls[0].argv[1];
    auto folder = platform::private_temp_dir();
    ASSERT_TRUE(folder.has_value());
    const std::string prefix = platform::join_path(*folder, "nimbrel-args-" + std::to_string(platform::process_id()) + "-");
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    // After the prefix comes a decimal counter without leading zeros, then .txt.
    EXPECT_TRUE(std::regex_match(file.substr(prefix.size()), std::regex(R"((0|[1-9][0-9]*)\.txt)"))) << file;
    // The fixed head makes ExifTool read file names as UTF-8 and turns on large file support. Each
    // caller argument follows, ended by a newline.
    EXPECT_EQ(calls[0].argument_file,
              "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n-j\n/视频/my \"clip\".mp4\n\ttab at start\n"
              "trailing space \n");
    // The argument file is gone once run_exiftool returns.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A run that starts and exits with code 2 still returns a value. success is false, and stderr is
// kept so the caller can word the failure.
TEST(RunExifTool, NonZeroExitIsNotAnErrorOfTheRunner) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "", .err = "Error: boom\n", .exit_code = 2});
    auto run = run_exiftool(fake.path(), std::vector<std::string>{"-ver"});
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(run->success);
    EXPECT_EQ(run->stderr_text, "Error: boom\n");
    EXPECT_TRUE(private_dir_names().empty());
}

// Four threads run at once. Four distinct file paths and four distinct contents show that each run
// had its own file and read only its own arguments, and the empty folder shows that all four files
// were removed.
TEST(RunExifTool, ConcurrentRunsGetTheirOwnFilesAndLeaveNone) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            auto run = run_exiftool(fake.path(), std::vector<std::string>{"arg" + std::to_string(i)});
            EXPECT_TRUE(run.has_value());
        });
    for (auto& t : threads) t.join();

    std::set<std::string> files, contents;
    for (const auto& call : fake.calls()) {
        files.insert(call.argv.at(1));
        contents.insert(call.argument_file);
    }
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(contents.size(), 4u);  // each run read its own arguments
    EXPECT_TRUE(private_dir_names().empty());
}

// Failing to start is an error, with the OS text after a fixed prefix, and no argument file is
// left behind.
TEST(RunExifTool, MissingExecutableFailsToStartAndLeavesNoArgumentFile) {
    TempDir dir;
    auto run = run_exiftool(dir.file("no-such-exiftool"), std::vector<std::string>{"-ver"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "启动 exiftool 失败: " + test::os_text(platform::ErrorKind::not_found));
    EXPECT_TRUE(private_dir_names().empty());
}

TEST(RunExifTool, UnwritableArgumentFileIsReportedAndExifToolNotStarted) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    // While the scope lives, FaultScope makes the named operation fail with the given OS code.
    // Returning nullopt lets every other operation run normally.
    FaultScope fault([](std::string_view op, const std::string&) -> std::optional<int> {
        if (op == "write_new_private_file") return test::os_code(platform::ErrorKind::no_space);
        return std::nullopt;
    });
    auto run = run_exiftool(fake.path(), std::vector<std::string>{"-ver"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "写入参数文件失败: " + test::os_text(platform::ErrorKind::no_space));
    // The write fails, so exiftool never starts: the fake records no call and the folder stays
    // empty.
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(private_dir_names().empty());
}

TEST(RunExifTool, FailedCleanupWritesOneLineAndKeepsTheResult) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "13.64\n"});
    std::string refused;
    {
        // Only remove_file is made to fail, and its path is saved so the test can delete the file
        // itself afterwards.
        FaultScope fault([&](std::string_view op, const std::string& path) -> std::optional<int> {
            if (op != "remove_file") return std::nullopt;
            refused = path;
            return test::os_code(platform::ErrorKind::other);
        });
        testing::internal::CaptureStderr();
        auto run = run_exiftool(fake.path(), version_args());
        std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->stdout_text, "13.64\n");
        // A failed cleanup becomes one stderr line naming the file and the OS text, and the run's
        // result is still returned.
        EXPECT_EQ(logged, "[nimbrel] 清理参数文件失败 " + refused + ": " + test::os_text(platform::ErrorKind::other) + "\n");
    }
    // The fault scope has ended here, so this removal goes through and clears the leftover
    // argument file.
    std::filesystem::remove(refused);
}

// exiftool_version needs a run that succeeds. The real tool must print a 13.x version without a
// trailing newline, and a non-zero exit or a missing executable gives no value even when a version
// was printed.
TEST(RunExifTool, RealExifToolReportsItsVersion) {
    auto version = exiftool_version(test::exiftool_path());
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(std::regex_match(*version, std::regex(R"(13\.\d+)"))) << *version;

    TempDir dir;
    FakeExifTool failing(dir.path(), {.out = "13.64", .exit_code = 1});
    EXPECT_FALSE(exiftool_version(failing.path()).has_value());
    EXPECT_FALSE(exiftool_version(dir.file("missing")).has_value());
}

// A temporary-folder cleaner takes the private folder away, or it can't be made at first: the
// next run makes it again instead of failing until the program restarts.
#ifndef _WIN32  // Windows uses the user's temporary folder, never made or removed by us
TEST(RunExifTool, PrivateFolderIsMadeAgainWhenMissingOrWhenTheFirstTryFailed) {
    const std::string exiftool = test::exiftool_path();
    ASSERT_TRUE(exiftool_version(exiftool).has_value());
    auto first = platform::private_temp_dir();
    ASSERT_TRUE(first.has_value());
    // The private folder is deleted between two runs. The second run must create it again, and
    // private_temp_dir must then name an existing directory.
    std::filesystem::remove_all(*first);
    EXPECT_TRUE(exiftool_version(exiftool).has_value());
    auto second = platform::private_temp_dir();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*second));

    // Now a base folder that doesn't exist yet: runs fail, then work once it is there.
    TempDir dir;
    const std::string base = dir.file("later");
    // The two variables are saved because the test clears XDG_RUNTIME_DIR and points TMPDIR at a
    // folder that doesn't exist yet. The check on third then shows the private folder was placed
    // under that base.
    std::string saved_xdg = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    std::string saved_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("XDG_RUNTIME_DIR", "", 1);
    setenv("TMPDIR", base.c_str(), 1);
    // Removing the current folder makes the next run create a new one under the missing base. That
    // fails with not_found while writing the argument file.
    std::filesystem::remove_all(*second);
    const std::string args[] = {"-ver"};
    auto failed = run_exiftool(exiftool, args);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "写入参数文件失败: " + test::os_text(platform::ErrorKind::not_found));
    // Once the base exists, the very next run succeeds, so the earlier failed creation is not
    // remembered.
    std::filesystem::create_directory(base);
    auto worked = run_exiftool(exiftool, args);
    EXPECT_TRUE(worked && worked->success) << (worked ? worked->stderr_text : worked.error().message);
    auto third = platform::private_temp_dir();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->starts_with(base + "/nimbrel-")) << *third;
    // The folder under base is removed first, then the variables are restored. A variable that was
    // unset or empty before is unset again.
    platform::remove_private_temp_dir();
    setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
    setenv("TMPDIR", saved_tmp.c_str(), 1);
    if (saved_tmp.empty()) unsetenv("TMPDIR");
    if (saved_xdg.empty()) unsetenv("XDG_RUNTIME_DIR");
}
#endif

// Each line is trimmed, including CR and the ideographic space U+3000. Blank lines are dropped,
// and so are lines that start with "Warning:" after trimming; the check is case-sensitive and
// needs the colon, so "warning:" and "Warnings" lines are kept. The first three remaining lines
// are joined with "; ", and the fallback is returned when none remain.
TEST(ExifToolErrorText, KeepsTheFirstThreeErrorLinesTrimmed) {
    struct Case {
        std::string err, expected;
    };
    for (const auto& c : std::vector<Case>{
             {"Warning: odd\nError: one\r\n\n   Error: two  \nError: three\nError: four\n",
              "Error: one; Error: two; Error: three"},
             {"Warning: a\n\n  \r\nWarning: b", "fallback"},
             {"", "fallback"},
             {"warning: lower case counts\n", "warning: lower case counts"},
             {"  Warning: indented warning\nlast line without feed", "last line without feed"},
             {"Error: 中文 文件\u3000\n", "Error: 中文 文件"},
             {"Warning:x\nWarnings are not warnings\n", "Warnings are not warnings"},
         })
        EXPECT_EQ(exiftool_error_text(c.err, "fallback"), c.expected) << c.err;
}

// Each keyword is removed and then added, so writing twice leaves one copy, as a later test
// confirms. The source type, when given, comes last. No keywords and no type give no arguments.
TEST(MarkArgs, RemovesThenAddsEachKeywordThenSetsTheSourceType) {
    EXPECT_TRUE(mark_args({}, std::nullopt).empty());
    const std::vector<std::string> keywords = {"a b", "中文"};
    EXPECT_EQ(mark_args(keywords, std::string("http://cv.iptc.org/x")),
              (std::vector<std::string>{"-XMP-dc:Subject-=a b", "-XMP-dc:Subject+=a b", "-XMP-dc:Subject-=中文",
                                        "-XMP-dc:Subject+=中文", "-XMP-iptcExt:DigitalSourceType=http://cv.iptc.org/x"}));
    EXPECT_EQ(mark_args({}, std::string("v")), (std::vector<std::string>{"-XMP-iptcExt:DigitalSourceType=v"}));
}

// Options come before file names. In-place writes start with -overwrite_original, copies put -o
// and the target before the source, and removal clears DigitalSourceType with an empty assignment
// only when the flag is true.
TEST(OperationArgs, ListTheOptionsInTheirOrder) {
    const std::vector<std::string> marks = mark_args(std::vector<std::string>{"k"}, std::nullopt);
    const std::vector<std::string> files = {"/a.jpg", "/b.mp4"};
    using V = std::vector<std::string>;
    EXPECT_EQ(probe_args(files), (V{"-j", "-n", "-FileType", "-FileSize", "-Duration", "-XMP-dc:Subject",
                                    "-XMP-iptcExt:DigitalSourceType", "/a.jpg", "/b.mp4"}));
    EXPECT_EQ(read_back_args("/a.jpg"), (V{"-j", "-XMP-dc:Subject", "-XMP-iptcExt:DigitalSourceType", "/a.jpg"}));
    EXPECT_EQ(write_in_place_args(marks, "/r.mp4"),
              (V{"-overwrite_original", "-XMP-dc:Subject-=k", "-XMP-dc:Subject+=k", "/r.mp4"}));
    EXPECT_EQ(write_copy_args(marks, "/w.jpg", "/a.jpg"),
              (V{"-XMP-dc:Subject-=k", "-XMP-dc:Subject+=k", "-o", "/w.jpg", "/a.jpg"}));
    EXPECT_EQ(removal_args(V{"k"}, true, "/u.jpg", "/a.jpg"),
              (V{"-XMP-dc:Subject-=k", "-XMP-iptcExt:DigitalSourceType=", "-o", "/u.jpg", "/a.jpg"}));
    EXPECT_EQ(removal_args(V{"k"}, false, "/u.jpg", "/a.jpg"), (V{"-XMP-dc:Subject-=k", "-o", "/u.jpg", "/a.jpg"}));
    EXPECT_EQ(version_args(), V{"-ver"});
    EXPECT_EQ(inspect_args(files), (V{"-j", "-G1", "-a", "/a.jpg", "/b.mp4"}));
}

// A lone number stays (2024, 1.5, -3), but a lone true gives nothing. Inside an array every value
// is kept: scalars as their JSON text, containers as compact JSON.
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
    // /v/a.jpg appears twice among the requests and twice among the answers, and both requests
    // resolve to the later object (t = new). The element 1 and the object with a numeric
    // SourceFile are ignored.
    const std::vector<std::string> paths{"/v/a.jpg", "/v/gone.mp4", "/v/a.jpg"};
    // The caller's callback words the not-an-array error from the parsed value. Naming its JSON
    // type gives "no array but object".
    auto not_array = [](const nlohmann::json& output) { return std::string("no array but ") + output.type_name(); };
    auto read = exiftool_answer(paths, R"( [1,{"SourceFile":2},{"SourceFile":"/v/a.jpg","t":"old"},
                                           {"SourceFile":"/v/a.jpg","t":"new"}] )", not_array);
    ASSERT_TRUE(read) << read.error();
    ExifToolAnswer answer = std::move(*read);  // the objects stay where they were
    ASSERT_TRUE(answer.file(0));
    EXPECT_EQ((*answer.file(0))->at("t"), "new");
    EXPECT_EQ(answer.file(1).error().message, UNREADABLE_FILE_TEXT);
    EXPECT_EQ(*answer.file(2), *answer.file(0));

    // Blank output parses as nothing rather than failing, which leaves every path unreadable.
    auto empty = exiftool_answer(paths, " \n ", not_array);
    ASSERT_TRUE(empty);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(empty->file(i).error().message, UNREADABLE_FILE_TEXT);

    EXPECT_EQ(exiftool_answer(paths, R"({"SourceFile":"/v/a.jpg"})", not_array).error().message,
              "解析 exiftool 输出失败: no array but object");
    // A second value after the array is a parse error.
    EXPECT_TRUE(exiftool_answer(paths, "[1] 2", not_array).error().message.starts_with("解析 exiftool 输出失败: "));
}

TEST(ExifToolAnswer, ChecksEveryPathBeforeOneRunWithTheCallersOptions) {
    TempDir dir;
    const std::string a = test::abs_path("a.jpg"), b = test::abs_path("b.jpg");
    FakeExifTool fake(dir.path(), {.out = "[]"});
    // The output here is always an array, so this callback's text never shows up.
    auto not_array = [](const nlohmann::json&) { return std::string(); };
    EXPECT_EQ(read_exiftool_answer(fake.path(), std::vector<std::string>{a, "b.jpg"}, inspect_args, not_array).error().message,
              "仅支持绝对路径: b.jpg");
    EXPECT_TRUE(fake.calls().empty());

    // With valid paths there is one run, and the paths follow the inspect options in list order.
    auto answer = read_exiftool_answer(fake.path(), std::vector<std::string>{a, b}, inspect_args, not_array);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->file(1).error().message, UNREADABLE_FILE_TEXT);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].argument_file.ends_with("-j\n-G1\n-a\n" + test::spelled(a) + "\n" + test::spelled(b) + "\n"))
        << calls[0].argument_file;
}

// Only the first array element is read, and its SourceFile is not compared with the requested
// path. /elsewhere is accepted, and the second element is ignored.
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
    // The argument file ends with read_back_args: -j, the two tags, then the path.
    EXPECT_TRUE(calls[0].argument_file.ends_with("\n-j\n-XMP-dc:Subject\n-XMP-iptcExt:DigitalSourceType\n" +
                                                 test::spelled(file) + "\n"))
        << calls[0].argument_file;
}

// An empty read-back (no subjects, no source type) is the answer for [] and for a
// DigitalSourceType that is not a string. Output that is not a JSON array fails with the parse
// prefix plus detail. A non-zero exit fails even when the output is a valid []; the message is
// exiftool_error_text's line, or a fixed fallback when stderr holds only warnings.
TEST(ReadMarks, HandlesEmptyGarbageAndFailingRuns) {
    TempDir dir;
    struct Case {
        FakeRun run;
        std::optional<std::string> error;  // none: empty read-back expected
    };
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
        // Each case gets a new folder and fake, so calls and outputs don't mix between cases.
        TempDir run_dir;
        FakeExifTool fake(run_dir.path(), c.run);
        auto back = read_marks(fake.path(), test::abs_path("x.jpg"));
        if (!c.error) {
            ASSERT_TRUE(back.has_value()) << c.run.out << ": " << back.error().message;
            EXPECT_TRUE(back->subjects.empty());
            EXPECT_FALSE(back->digital_source_type.has_value());
        } else {
            ASSERT_FALSE(back.has_value()) << c.run.out;
            // An expected text ending in ": " is only a prefix. The real message must start with
            // it and add more detail.
            if (c.error->ends_with(": ")) {
                EXPECT_TRUE(back.error().message.starts_with(*c.error)) << back.error().message;
                EXPECT_GT(back.error().message.size(), c.error->size());
            } else {
                EXPECT_EQ(back.error().message, *c.error);
            }
        }
    }
}

// Both checks happen before exiftool starts. One refuses a relative path; the other refuses a
// newline in a path, which would split it over two lines of the argument file.
TEST(ReadMarks, RefusesABadPathWithoutRunning) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    EXPECT_EQ(read_marks(fake.path(), "clip.mp4").error().message, "仅支持绝对路径: clip.mp4");
    EXPECT_EQ(read_marks(fake.path(), test::abs_path("a\nb")).error().message, "文件路径包含非法控制字符");
    EXPECT_TRUE(fake.calls().empty());
}

// Real ExifTool writes two keywords. read_marks must return them in the order written, and
// detect_markers must find the synthetic-performer marker from COMPLIANCE_KEYWORD. The names with
// spaces and non-ASCII characters exercise the UTF-8 argument file.
TEST(ReadMarks, SeesAKeywordThatExifToolWrote) {
    TempDir dir;
    const std::string keyword(COMPLIANCE_KEYWORD);
    for (auto [kind, name] : std::vector<std::pair<Media, std::string>>{
             {Media::jpeg, "带 空格 的照片.jpg"}, {Media::mp4, "clip one.mp4"}, {Media::png, "p.png"}}) {
        const std::string file = test::make_media(kind, dir.file(name));
        // Through an argument file: Windows' ExifTool can't read "带" from its command line.
        test::run_exiftool_tool({"-overwrite_original", "-XMP-dc:Subject+=first", "-XMP-dc:Subject+=" + keyword, file});
        auto back = read_marks(test::exiftool_path(), file);
        ASSERT_TRUE(back.has_value()) << name << ": " << back.error().message;
        EXPECT_EQ(back->subjects, (std::vector<std::string>{"first", keyword})) << name;
        EXPECT_EQ(detect_markers(back->subjects, back->digital_source_type), std::vector<std::string>{"synthetic-performer"});
    }
}

// Marking in place twice with the remove-then-add arguments leaves the keyword listed once.
// -overwrite_original means no backup file appears beside a.jpg.
TEST(ReadMarks, WritingWithMarkArgsTwiceListsTheKeywordOnce) {
    TempDir dir;
    const std::string file = test::make_media(Media::jpeg, dir.file("a.jpg"));
    const std::vector<std::string> keywords = {std::string(COMPLIANCE_KEYWORD)};
    for (int i = 0; i < 2; ++i) {
        auto run = run_exiftool(test::exiftool_path(), write_in_place_args(mark_args(keywords, std::nullopt), file));
        ASSERT_TRUE(run.has_value());
        ASSERT_TRUE(run->success) << run->stderr_text;
    }
    auto back = read_marks(test::exiftool_path(), file);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->subjects, keywords);
    EXPECT_TRUE(test::list_names(dir.path()) == std::vector<std::string>{"a.jpg"});
}

// For a missing file, exiftool's error line names the file, and that line becomes the message.
TEST(ReadMarks, MissingFileGivesExifToolsErrorLine) {
    TempDir dir;
    auto back = read_marks(test::exiftool_path(), dir.file("gone.jpg"));
    ASSERT_FALSE(back.has_value());
    EXPECT_NE(back.error().message.find("gone.jpg"), std::string::npos) << back.error().message;
}

// ExifTool reads "%" codes in the name after "-o" (%d, %f, %e, %c ...): a source called
// "50%off.jpg" must still be copied to exactly the working name, and nothing else be written.
TEST(OperationArgs, CopyLandsOnTheNamedFileWhateverPercentCodesItsNameHolds) {
    const std::vector<std::string> keywords = {std::string(COMPLIANCE_KEYWORD)};
    // The stems cover single codes, a doubled %%, flags, widths, a lone % and a trailing %.
    for (const std::string stem : {"50%off", "100%done", "a%c", "%d%f%e", "x%%y", "%0f", "%-c", "%+.3nc",
                                   "%:2d", "%lu", "%", "end%"}) {
#ifdef _WIN32
        if (stem.find(':') != std::string::npos) continue;  // no name holds ":" there
#endif
        TempDir dir;
        const std::string source = test::make_media(Media::jpeg, dir.file(stem + ".jpg"));
        const std::string copy = dir.file(stem + ".nbtmp-m1-0.jpg");
        auto run = run_exiftool(test::exiftool_path(), write_copy_args(mark_args(keywords, std::nullopt), copy, source));
        ASSERT_TRUE(run.has_value());
        EXPECT_TRUE(run->success) << stem << ": " << run->stderr_text;
        // After the copy, the folder must hold exactly the source and the named copy, so no % code
        // turned into another file name.
        EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{stem + ".jpg", stem + ".nbtmp-m1-0.jpg"}))
            << stem;

        const std::string cleaned = dir.file(stem + ".nbtmp-u1-0.jpg");
        // The removal reads the copy, whose name also holds % codes, and writes a third file. A
        // count of three shows that nothing else was written.
        run = run_exiftool(test::exiftool_path(), removal_args(keywords, false, cleaned, copy));
        ASSERT_TRUE(run.has_value());
        EXPECT_TRUE(run->success) << stem << ": " << run->stderr_text;
        EXPECT_TRUE(std::filesystem::is_regular_file(cleaned)) << stem;
        EXPECT_EQ(test::list_names(dir.path()).size(), 3u) << stem;
    }
}
