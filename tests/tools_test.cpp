#include <gtest/gtest.h>

#include <filesystem>

#include "records.hpp"
#include "support/support.hpp"
#include "tools.hpp"
#include "markers.hpp"

using namespace nimbrel;
using nimbrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

AppHandle app_at(std::optional<std::string> dir) { return AppHandle{.resource_dir = std::move(dir)}; }

// Where a base folder holds a tool, written out for each platform.
#ifdef _WIN32
std::string tool_in(const std::string& base, const std::string& name) { return base + "\\" + name + "\\" + name + ".exe"; }
#else
std::string tool_in(const std::string& base, const std::string& name) { return base + "/" + name + "/" + name; }
#endif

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
    EXPECT_FALSE(locate_tools(app_at(std::nullopt)).exiftool);

    // A folder where the executable should be is no tool.
    const fs::path exiftool = nimbrel::test::native_path(tool_in(base, "exiftool"));
    fs::create_directories(exiftool);
    ToolPaths none = locate_tools(app_at(base));
    EXPECT_FALSE(none.exiftool);
    EXPECT_FALSE(none.ffmpeg);

    // ExifTool put in place while running is seen by the next look-up; FFmpeg stays absent.
    fs::remove(exiftool);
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
    fs::create_symlink(dir.path() / "nowhere", ffmpeg, refused);
#ifdef _WIN32
    // Windows lets only some users make links; Wine makes none.
    if (refused) GTEST_SKIP() << "this system makes no symbolic links here: " << refused.message();
#endif
    ASSERT_FALSE(refused) << refused.message();
    EXPECT_FALSE(locate_tools(app_at(base)).ffmpeg);
}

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

TEST(Markers, Catalogue) {
    auto catalogue = marker_catalogue();
    ASSERT_EQ(catalogue.size(), 1u);
    const MarkerDescriptor& m = catalogue[0];
    EXPECT_EQ(m.id, "synthetic-performer");
    EXPECT_EQ(m.field, MarkerField::subject);
    EXPECT_EQ(m.value, COMPLIANCE_KEYWORD);
    EXPECT_EQ(COMPLIANCE_KEYWORD, "contains-synthetic-performer");
    EXPECT_EQ(m.label.size(), 37u);
    EXPECT_EQ(m.description.size(), 254u);
    EXPECT_TRUE(m.default_on);
    EXPECT_EQ(find_marker("synthetic-performer"), &catalogue[0]);
    EXPECT_EQ(find_marker("Synthetic-Performer"), nullptr);
    EXPECT_EQ(to_json(catalogue), "[{\"id\":\"synthetic-performer\",\"field\":\"subject\","
                                  "\"value\":\"contains-synthetic-performer\",\"label\":\"" + m.label +
                                  "\",\"description\":\"" + m.description + "\",\"defaultOn\":true}]");
}

TEST(Markers, ResolveIds) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(default_marker_ids(), Ids{"synthetic-performer"});
    EXPECT_EQ(resolve_marker_ids(std::nullopt).value(), Ids{"synthetic-performer"});
    EXPECT_EQ(resolve_marker_ids(Ids{}).error(), "请至少选择一种标记");
    EXPECT_EQ(resolve_marker_ids(Ids{"synthetic-performer", "synthetic-performer"}).value(),
              (Ids{"synthetic-performer", "synthetic-performer"}));
    EXPECT_EQ(resolve_marker_ids(Ids{"Synthetic-Performer"}).error(), "未知的标记类型: Synthetic-Performer");
    EXPECT_EQ(resolve_marker_ids(Ids{"synthetic-performer", "x", "y"}).error(), "未知的标记类型: x");
}
