/*
 * Tests tool lookup and path checking. Each tool sits in a subfolder of a base folder that is
 * named after it, and tool_in spells that path the way the platform does. The tests build such
 * trees in temporary folders with put_file and check what counts as a tool: a regular file counts,
 * while a folder of the tool's name, a dangling link or an app with no resource folder gives no
 * path. check_arg_path is driven by a table for each platform that gives each path and the exact
 * rejection text, or none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/records.hpp"
#include "support/support.hpp"
#include "tools.hpp"

using namespace nimbrel;
using nimbrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds a handle with only the resource folder set; nullopt stands for an app that has none.
AppHandle app_at(std::optional<std::string> dir) { return AppHandle{.resource_dir = std::move(dir)}; }

// Where a base folder holds a tool, written out for each platform.
#ifdef _WIN32
std::string tool_in(const std::string& base, const std::string& name) { return base + "\\" + name + "\\" + name + ".exe"; }
#else
// A base of /tmp/x and the name ffmpeg give /tmp/x/ffmpeg/ffmpeg. The tests compare the returned
// strings with this text exactly.
std::string tool_in(const std::string& base, const std::string& name) { return base + "/" + name + "/" + name; }
#endif

// The parent folders are made first, because the tool's subfolder doesn't exist yet when
// write_bytes is called; the content only makes a regular file exist.
void put_file(const std::string& path) {
    fs::path native = nimbrel::test::native_path(path);
    fs::create_directories(native.parent_path());
    nimbrel::test::write_bytes(path, "#!/bin/sh\n");
}

}  // namespace

TEST(Tools, LocatesBothToolsInTheBuildsResourceDirectory) {
    ToolPaths tools = locate_tools(app_at(nimbrel::test::resource_dir()));
    EXPECT_EQ(tools.exiftool, tool_in(nimbrel::test::resource_dir(), "exiftool"));
    EXPECT_EQ(tools.ffmpeg, tool_in(nimbrel::test::resource_dir(), "ffmpeg"));  // on Linux a link, followed
}

TEST(Tools, MissingFolderAndLateArrival) {
    TempDir dir;
    const std::string base = nimbrel::test::path_text(dir.path());
    // With no resource folder there is nowhere to look, so no tool is found.
    EXPECT_FALSE(locate_tools(app_at(std::nullopt)).exiftool);

    // A folder where the executable should be is no tool.
    const fs::path exiftool = nimbrel::test::native_path(tool_in(base, "exiftool"));
    // Creating folders down the full tool path makes the executable's own name a folder.
    fs::create_directories(exiftool);
    ToolPaths none = locate_tools(app_at(base));
    EXPECT_FALSE(none.exiftool);
    EXPECT_FALSE(none.ffmpeg);

    // ExifTool put in place while running is seen by the next look-up; FFmpeg stays absent.
    fs::remove(exiftool);
    // The empty folder is removed first so that a file can take its name.
    put_file(tool_in(base, "exiftool"));
    ToolPaths some = locate_tools(app_at(base));
    EXPECT_EQ(some.exiftool, tool_in(base, "exiftool"));
    EXPECT_FALSE(some.ffmpeg);
}

TEST(Tools, ADanglingLinkIsNoTool) {
    TempDir dir;
    const std::string base = nimbrel::test::path_text(dir.path());
    const fs::path ffmpeg = nimbrel::test::native_path(tool_in(base, "ffmpeg"));
    fs::create_directories(ffmpeg.parent_path());
    std::error_code refused;
    // The link targets a name in the temporary folder that is never created, so it dangles. The
    // error_code form keeps a refused link from throwing, so the platform check below can decide
    // what to do.
    fs::create_symlink(dir.path() / "nowhere", ffmpeg, refused);
#ifdef _WIN32
    // Windows lets only some users make links; Wine makes none.
    if (refused) GTEST_SKIP() << "this system makes no symbolic links here: " << refused.message();
#endif
    // On any other platform, a refused link fails the test instead of skipping it.
    ASSERT_FALSE(refused) << refused.message();
    EXPECT_FALSE(locate_tools(app_at(base)).ffmpeg);
}

// b holds both tools and a holds only exiftool. ffmpeg comes from b because a lacks it, and
// exiftool comes from a because a is listed first; an empty list of bases finds nothing.
TEST(Tools, FindToolTakesTheFirstBaseThatHasIt) {
    TempDir a, b;
    const std::string in_a = nimbrel::test::path_text(a.path()), in_b = nimbrel::test::path_text(b.path());
    put_file(tool_in(in_b, "ffmpeg"));
    put_file(tool_in(in_a, "exiftool"));
    put_file(tool_in(in_b, "exiftool"));
    std::vector<std::string> bases{in_a, in_b};
    EXPECT_EQ(find_tool(bases, "ffmpeg"), tool_in(in_b, "ffmpeg"));
    EXPECT_EQ(find_tool(bases, "exiftool"), tool_in(in_a, "exiftool"));
    EXPECT_EQ(find_tool({}, "exiftool"), std::nullopt);
}

TEST(CheckArgPath, AcceptsAbsolutePathsAndRefusesRelativeOnesAndLineBreaks) {
    struct Case {
        std::string path;
        std::optional<std::string> error;
    };
    // Every path holding a line feed or carriage return expects this one text, unless the path was
    // already rejected as relative.
    const std::string control = "文件路径包含非法控制字符";
    for (const auto& c : std::vector<Case>{
#ifdef _WIN32
             // Absolute in the Windows sense: a drive root, a share, a verbatim or device prefix.
             {"C:\\clips\\my clip 中文.mp4", std::nullopt},
             {"c:/clips/a.mp4", std::nullopt},
             {"\\\\server\\share\\a.mp4", std::nullopt},
             {"//server/share/a.mp4", std::nullopt},
             {"\\\\?\\C:\\a.mp4", std::nullopt},
             {"\\\\.\\C:\\a.mp4", std::nullopt},
             {"C:\\a\tb.mp4", std::nullopt},
             {"C:a.mp4", "仅支持绝对路径: C:a.mp4"},
             {"\\clips\\a.mp4", "仅支持绝对路径: \\clips\\a.mp4"},
             {"/media/a.mp4", "仅支持绝对路径: /media/a.mp4"},
             {"\\\\server", "仅支持绝对路径: \\\\server"},
             {"clip.mp4", "仅支持绝对路径: clip.mp4"},
             {"-o", "仅支持绝对路径: -o"},
             {"", "仅支持绝对路径: "},
             {"C:\\a\nb.mp4", control},
             {"C:\\a\rb.mp4", control},
             {"\\\\srv\\s\\a.mp4\n", control},
             {"rel\nb", "仅支持绝对路径: rel\nb"},  // the absolute test comes first
#else
             {"/media/clips/my clip 中文.mp4", std::nullopt},
             {"/media/a\tb.mp4", std::nullopt},
             {"/", std::nullopt},
             {"/-starts-with-dash", std::nullopt},
             {"clip.mp4", "仅支持绝对路径: clip.mp4"},
             {"./clip.mp4", "仅支持绝对路径: ./clip.mp4"},
             {"-o", "仅支持绝对路径: -o"},
             {"", "仅支持绝对路径: "},
             {"C:\\clips\\a.mp4", "仅支持绝对路径: C:\\clips\\a.mp4"},
             {"~/a.mp4", "仅支持绝对路径: ~/a.mp4"},
             {"/a\nb.mp4", control},
             {"/a\rb.mp4", control},
             {"/a.mp4\n", control},
             {"rel\nb", "仅支持绝对路径: rel\nb"},  // the absolute test comes first
#endif
         }) {
        // For a rejection both the failure and its exact text are checked; the text quotes the
        // path as given, even an empty one.
        auto checked = check_arg_path(c.path);
        if (c.error) {
            ASSERT_FALSE(checked.has_value()) << c.path;
            EXPECT_EQ(checked.error().message, *c.error);
        } else {
            EXPECT_TRUE(checked.has_value()) << c.path;
        }
    }
}
