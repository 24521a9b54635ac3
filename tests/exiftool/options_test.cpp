/*
 * Checks the argument lists built by the ExifTool option builders, element by element, then runs
 * the real ExifTool on write_copy_args and removal_args output for sources whose names hold
 * percent signs. mark_args output feeds the write builders, so the expected lists show where the
 * marks sit relative to the target options. The percent test reads directory listings to confirm
 * that each run writes only the file named after -o.
 */
#include <gtest/gtest.h>

#include "core/markers.hpp"
#include "exiftool/options.hpp"
#include "exiftool/run.hpp"
#include "platform/path.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using nimbrel::test::Media;
using nimbrel::test::TempDir;

// An empty keyword list with no source type gives no arguments at all. Each keyword yields a
// remove and then an add, keywords keep their input order, and spaces or non-ASCII text pass
// through unquoted. The source type comes last.
TEST(MarkArgs, RemovesThenAddsEachKeywordThenSetsTheSourceType) {
    EXPECT_TRUE(mark_args({}, std::nullopt).empty());
    const std::vector<std::string> keywords = {"a b", "中文"};
    EXPECT_EQ(mark_args(keywords, std::string("http://cv.iptc.org/x")),
              (std::vector<std::string>{"-XMP-dc:Subject-=a b", "-XMP-dc:Subject+=a b", "-XMP-dc:Subject-=中文",
                                        "-XMP-dc:Subject+=中文", "-XMP-iptcExt:DigitalSourceType=http://cv.iptc.org/x"}));
    // Keywords and source type are independent: with only a source type, the list holds just its
    // assignment.
    EXPECT_EQ(mark_args({}, std::string("v")), (std::vector<std::string>{"-XMP-iptcExt:DigitalSourceType=v"}));
}

TEST(OperationArgs, ListTheOptionsInTheirOrder) {
    const std::vector<std::string> marks = mark_args(std::vector<std::string>{"k"}, std::nullopt);
    const std::vector<std::string> files = {"/a.jpg", "/b.mp4"};
    using V = std::vector<std::string>;
    // -j asks for JSON and -n for unconverted values. The fixed tag list comes before the files,
    // which keep their given order.
    EXPECT_EQ(probe_args(files), (V{"-j", "-n", "-FileType", "-FileSize", "-Duration", "-XMP-dc:Subject",
                                    "-XMP-iptcExt:DigitalSourceType", "/a.jpg", "/b.mp4"}));
    EXPECT_EQ(read_back_args("/a.jpg"), (V{"-j", "-XMP-dc:Subject", "-XMP-iptcExt:DigitalSourceType", "/a.jpg"}));
    // In place: -overwrite_original leads, the marks follow, and the file is last.
    EXPECT_EQ(write_in_place_args(marks, "/r.mp4"),
              (V{"-overwrite_original", "-XMP-dc:Subject-=k", "-XMP-dc:Subject+=k", "/r.mp4"}));
    // Copy: the marks come first, then -o with the destination, and the source is last.
    EXPECT_EQ(write_copy_args(marks, "/w.jpg", "/a.jpg"),
              (V{"-XMP-dc:Subject-=k", "-XMP-dc:Subject+=k", "-o", "/w.jpg", "/a.jpg"}));
    // With the flag true, DigitalSourceType is also cleared by assigning it an empty value. With
    // false, only the keyword removals remain.
    EXPECT_EQ(removal_args(V{"k"}, true, "/u.jpg", "/a.jpg"),
              (V{"-XMP-dc:Subject-=k", "-XMP-iptcExt:DigitalSourceType=", "-o", "/u.jpg", "/a.jpg"}));
    EXPECT_EQ(removal_args(V{"k"}, false, "/u.jpg", "/a.jpg"), (V{"-XMP-dc:Subject-=k", "-o", "/u.jpg", "/a.jpg"}));
    EXPECT_EQ(version_args(), V{"-ver"});
    // -G1 names each tag's group and -a keeps duplicate tags, so inspect output can show every
    // copy of a tag.
    EXPECT_EQ(inspect_args(files), (V{"-j", "-G1", "-a", "/a.jpg", "/b.mp4"}));
}

// ExifTool reads "%" codes in the name after "-o" (%d, %f, %e, %c ...): a source called
// "50%off.jpg" must still be copied to exactly the working name, and nothing else be written.
TEST(OperationArgs, CopyLandsOnTheNamedFileWhateverPercentCodesItsNameHolds) {
    const std::vector<std::string> keywords = {std::string(COMPLIANCE_KEYWORD)};
    // The stems cover single codes, doubled percent signs, flags, widths, a colon form, a length
    // modifier, and a lone or trailing percent.
    for (const std::string stem : {"50%off", "100%done", "a%c", "%d%f%e", "x%%y", "%0f", "%-c", "%+.3nc",
                                   "%:2d", "%lu", "%", "end%"}) {
#ifdef _WIN32
        if (stem.find(':') != std::string::npos) continue;  // no name holds ":" there
#endif
        TempDir dir;
        const std::string source = test::make_media(Media::jpeg, dir.file(stem + ".jpg"));
        // The copy name keeps the source stem, so any code ExifTool expanded would produce a
        // different name and show up in the listing.
        const std::string copy = dir.file(stem + ".nbtmp-m1-0.jpg");
        auto run = run_exiftool(test::exiftool_path(), write_copy_args(mark_args(keywords, std::nullopt), copy, source));
        ASSERT_TRUE(run.has_value());
        EXPECT_TRUE(run->success) << stem << ": " << run->stderr_text;
        // Only the source and the copy may be present; a third name would mean a code was
        // expanded.
        EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{stem + ".jpg", stem + ".nbtmp-m1-0.jpg"}))
            << stem;

        const std::string cleaned = dir.file(stem + ".nbtmp-u1-0.jpg");
        // The copy, whose name also holds the codes, is now the source, and the count of three
        // shows that only the cleaned file was added.
        run = run_exiftool(test::exiftool_path(), removal_args(keywords, false, cleaned, copy));
        ASSERT_TRUE(run.has_value());
        EXPECT_TRUE(run->success) << stem << ": " << run->stderr_text;
        EXPECT_TRUE(std::filesystem::is_regular_file(cleaned)) << stem;
        EXPECT_EQ(test::list_names(dir.path()).size(), 3u) << stem;
    }
}
