/*
 * Tests run_exiftool, which writes its arguments to a numbered file in a private temporary folder,
 * runs ExifTool with "-@" and that file, captures stdout and stderr, and then removes the file.
 * The fake ExifTool records each call's argv and the text of its argument file. FaultScope makes
 * chosen platform operations fail with an OS error code. Together they let the tests check the
 * file's name and contents, that no file is left after any outcome, and the messages for start,
 * write and cleanup failures. Further tests cover exiftool_version, remaking the private folder,
 * and exiftool_error_text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <thread>

#include "exiftool/options.hpp"
#include "exiftool/run.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "support/fake_exiftool.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using nimbrel::test::FakeExifTool;
using nimbrel::test::FakeRun;
using nimbrel::test::FaultScope;
using nimbrel::test::Media;
using nimbrel::test::TempDir;

namespace {

// Names left in the private temporary folder; an empty list means every argument file was removed.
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
    // The argument file is the second argv entry; only its file name is kept here, as the folder
    // part is checked in the next test.
    for (const auto& call : fake.calls()) names.insert(std::filesystem::path(call.argv.at(1)).filename().string());
    const std::string pid = std::to_string(platform::process_id());
    // The counter starts at 0 in each process, so the two runs use suffixes 0 and 1 after the
    // process id.
    EXPECT_EQ(names, (std::set<std::string>{"nimbrel-args-" + pid + "-0.txt", "nimbrel-args-" + pid + "-1.txt"}));
}

TEST(RunExifTool, WritesArgumentsOnePerLineAfterTheFixedHeadAndRemovesTheFile) {
    TempDir dir;
    // The 0xff byte in stdout is not valid UTF-8 and comes back as U+FFFD.
    FakeExifTool fake(dir.path(), {.out = "out\xff", .err = "err", .exit_code = 0});
    const std::vector<std::string> args = {"-j", "/视频/my \"clip\".mp4", "\ttab at start", "trailing space "};

    auto run = run_exiftool(fake.path(), args);
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->stdout_text, "out\uFFFD");
    EXPECT_EQ(run->stderr_text, "err");
    EXPECT_TRUE(run->success);

    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].argv.size(), 2u);
    EXPECT_EQ(calls[0].argv[0], "-@");
    const std::string file = calls[0].argv[1];
    auto folder = platform::private_temp_dir();
    ASSERT_TRUE(folder.has_value());
    const std::string prefix = platform::join_path(*folder, "nimbrel-args-" + std::to_string(platform::process_id()) + "-");
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    // The run number has no leading zeros and is followed by .txt.
    EXPECT_TRUE(std::regex_match(file.substr(prefix.size()), std::regex(R"((0|[1-9][0-9]*)\.txt)"))) << file;
    // The fixed head sets UTF-8 file names and large-file support. Each argument then follows
    // verbatim on its own line, keeping quotes, a leading tab and a trailing space.
    EXPECT_EQ(calls[0].argument_file,
              "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n-j\n/视频/my \"clip\".mp4\n\ttab at start\n"
              "trailing space \n");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(RunExifTool, NonZeroExitIsNotAnErrorOfTheRunner) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "", .err = "Error: boom\n", .exit_code = 2});
    auto run = run_exiftool(fake.path(), std::vector<std::string>{"-ver"});
    ASSERT_TRUE(run.has_value());
    // A non-zero exit is reported through success and stderr, not as an error, and the argument
    // file is still removed.
    EXPECT_FALSE(run->success);
    EXPECT_EQ(run->stderr_text, "Error: boom\n");
    EXPECT_TRUE(private_dir_names().empty());
}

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
    // Four distinct file names and four distinct contents show that the concurrent runs did not
    // share or overwrite an argument file.
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(contents.size(), 4u);  // each run read its own arguments
    EXPECT_TRUE(private_dir_names().empty());
}

TEST(RunExifTool, MissingExecutableFailsToStartAndLeavesNoArgumentFile) {
    TempDir dir;
    auto run = run_exiftool(dir.file("no-such-exiftool"), std::vector<std::string>{"-ver"});
    ASSERT_FALSE(run.has_value());
    // A start failure reports the OS text for not_found and leaves no argument file behind.
    EXPECT_EQ(run.error().message, "启动 exiftool 失败: " + test::os_text(platform::ErrorKind::not_found));
    EXPECT_TRUE(private_dir_names().empty());
}

TEST(RunExifTool, UnwritableArgumentFileIsReportedAndExifToolNotStarted) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "[]"});
    // Only the write of the new private file fails, with a no_space code; every other operation
    // runs normally.
    FaultScope fault([](std::string_view op, const std::string&) -> std::optional<int> {
        if (op == "write_new_private_file") return test::os_code(platform::ErrorKind::no_space);
        return std::nullopt;
    });
    auto run = run_exiftool(fake.path(), std::vector<std::string>{"-ver"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "写入参数文件失败: " + test::os_text(platform::ErrorKind::no_space));
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(private_dir_names().empty());
}

TEST(RunExifTool, FailedCleanupWritesOneLineAndKeepsTheResult) {
    TempDir dir;
    FakeExifTool fake(dir.path(), {.out = "13.64\n"});
    std::string refused;
    {
        // The removal is refused and its path recorded, so the test can delete the file itself
        // once the fault scope has ended.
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
        // A cleanup failure is logged to stderr as one line with the path and the OS text, while
        // the run's output is still returned.
        EXPECT_EQ(logged, "[nimbrel] 清理参数文件失败 " + refused + ": " + test::os_text(platform::ErrorKind::other) + "\n");
    }
    std::filesystem::remove(refused);
}

TEST(RunExifTool, RealExifToolReportsItsVersion) {
    auto version = exiftool_version(test::exiftool_path());
    ASSERT_TRUE(version.has_value());
    // Only a 13.x version is accepted from the real ExifTool. A failing exit or a missing
    // executable gives no version, even when output was printed.
    EXPECT_TRUE(std::regex_match(*version, std::regex(R"(13\.\d+)"))) << *version;

    TempDir dir;
    FakeExifTool failing(dir.path(), {.out = "13.64", .exit_code = 1});
    EXPECT_FALSE(exiftool_version(failing.path()).has_value());
    EXPECT_FALSE(exiftool_version(dir.file("missing")).has_value());
}

// A temporary-folder cleaner takes the private folder away, or it can't be made at first: the
// next run makes it again instead of failing until the program restarts.
TEST(RunExifTool, PrivateFolderIsMadeAgainWhenMissingOrWhenTheFirstTryFailed) {
    // The test is skipped off POSIX; the body is compiled only there, since it uses setenv and
    // removes the private folder.
    NIMBREL_POSIX_ONLY("Windows uses the user's temporary folder, never made or removed by us");
#ifndef _WIN32  // setenv, and a private folder of ours to take away
    const std::string exiftool = test::exiftool_path();
    ASSERT_TRUE(exiftool_version(exiftool).has_value());
    auto first = platform::private_temp_dir();
    ASSERT_TRUE(first.has_value());
    // After the folder is removed behind the runner's back, the next run must make it again.
    std::filesystem::remove_all(*first);
    EXPECT_TRUE(exiftool_version(exiftool).has_value());
    auto second = platform::private_temp_dir();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*second));

    // Now a base folder that doesn't exist yet: runs fail, then work once it is there.
    TempDir dir;
    const std::string base = dir.file("later");
    std::string saved_xdg = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    std::string saved_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // With XDG_RUNTIME_DIR empty and TMPDIR pointing at a folder that does not exist yet, the
    // private folder must be made under that base, which fails until the base exists.
    setenv("XDG_RUNTIME_DIR", "", 1);
    setenv("TMPDIR", base.c_str(), 1);
    // Removing the current private folder forces the next run to make a new one under the changed
    // base.
    std::filesystem::remove_all(*second);
    const std::string args[] = {"-ver"};
    auto failed = run_exiftool(exiftool, args);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "写入参数文件失败: " + test::os_text(platform::ErrorKind::not_found));
    std::filesystem::create_directory(base);
    auto worked = run_exiftool(exiftool, args);
    EXPECT_TRUE(worked && worked->success) << (worked ? worked->stderr_text : worked.error().message);
    auto third = platform::private_temp_dir();
    ASSERT_TRUE(third.has_value());
    // The new private folder sits directly under the base, with the nimbrel- prefix.
    EXPECT_TRUE(third->starts_with(base + "/nimbrel-")) << *third;
    platform::remove_private_temp_dir();
    setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
    setenv("TMPDIR", saved_tmp.c_str(), 1);
    // A variable that was empty or unset before the test is unset again after being restored.
    if (saved_tmp.empty()) unsetenv("TMPDIR");
    if (saved_xdg.empty()) unsetenv("XDG_RUNTIME_DIR");
#endif
}

TEST(ExifToolErrorText, KeepsTheFirstThreeErrorLinesTrimmed) {
    struct Case {
        std::string err, expected;
    };
    // Lines are trimmed of spaces, carriage returns and U+3000. Blank lines and lines starting
    // with exactly "Warning:" are skipped, while a lowercase "warning:" or "Warnings" is kept. At
    // most the first three kept lines are joined with "; ", and with none the fallback is
    // returned.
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
