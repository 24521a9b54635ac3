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

void put_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    nimbrel::test::write_bytes(path.string(), "#!/bin/sh\n");
}

}  // namespace

TEST(Tools, LocatesBothToolsInTheBuildsResourceDirectory) {
    NIMBREL_NOT_YET_ON_WINDOWS("POSIX paths and fixtures");
    ToolPaths tools = locate_tools(app_at(nimbrel::test::resource_dir()));
    EXPECT_EQ(tools.exiftool, nimbrel::test::resource_dir() + "/exiftool/exiftool");
    EXPECT_EQ(tools.ffmpeg, nimbrel::test::resource_dir() + "/ffmpeg/ffmpeg");  // a link, followed
}

TEST(Tools, MissingFolderAndLateArrival) {
    NIMBREL_NOT_YET_ON_WINDOWS("POSIX paths and fixtures");
    TempDir dir;
    EXPECT_FALSE(locate_tools(app_at(std::nullopt)).exiftool);

    // A folder where the executable should be is no tool.
    fs::create_directories(dir.path() / "exiftool" / "exiftool");
    ToolPaths none = locate_tools(app_at(dir.path().string()));
    EXPECT_FALSE(none.exiftool);
    EXPECT_FALSE(none.ffmpeg);

    // ExifTool put in place while running is seen by the next look-up; FFmpeg stays absent.
    fs::remove(dir.path() / "exiftool" / "exiftool");
    put_file(dir.path() / "exiftool" / "exiftool");
    ToolPaths some = locate_tools(app_at(dir.path().string()));
    EXPECT_EQ(some.exiftool, dir.file("exiftool/exiftool"));
    EXPECT_FALSE(some.ffmpeg);

    // A dangling link counts as absent.
    fs::create_directories(dir.path() / "ffmpeg");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "ffmpeg" / "ffmpeg");
    EXPECT_FALSE(locate_tools(app_at(dir.path().string())).ffmpeg);
}

TEST(Tools, FindToolTakesTheFirstBaseThatHasIt) {
    NIMBREL_NOT_YET_ON_WINDOWS("POSIX paths and fixtures");
    TempDir a, b;
    put_file(b.path() / "ffmpeg" / "ffmpeg");
    put_file(a.path() / "exiftool" / "exiftool");
    put_file(b.path() / "exiftool" / "exiftool");
    std::vector<std::string> bases{a.path().string(), b.path().string()};
    EXPECT_EQ(find_tool(bases, "ffmpeg"), b.file("ffmpeg/ffmpeg"));
    EXPECT_EQ(find_tool(bases, "exiftool"), a.file("exiftool/exiftool"));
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
