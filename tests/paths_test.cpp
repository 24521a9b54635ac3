/*
 * Tests the path helpers on slash-separated paths: keys, display names, extensions and stems,
 * joining, parents and UTF-8 checks.
 */
#include <gtest/gtest.h>

#include "paths.hpp"

using namespace nimbrel;

TEST(Paths, KeyIsThePathTextOnACaseSensitiveFileSystem) {
    // On a case-sensitive file system the key is the path unchanged, so differences in case and
    // backslashes stay distinct.
    EXPECT_EQ(path_key("/Media/A.MP4"), "/Media/A.MP4");
    EXPECT_NE(path_key("/media/a.mp4"), path_key("/Media/A.MP4"));
    EXPECT_EQ(path_key("/m/back\\slash.mp4"), "/m/back\\slash.mp4");
}

TEST(Paths, DisplayName) {
    struct Case { std::string in, out; };
    // Trailing slashes and a final "." are dropped, while "/", the empty path and any ".." are
    // returned unchanged; an invalid byte becomes U+FFFD.
    for (const auto& c : std::vector<Case>{
             {"/m/clip.mp4", "clip.mp4"},
             {"/m/folder/", "folder"},
             {"/m/folder//", "folder"},
             {"/m/folder/.", "folder"},
             {"clip.mp4", "clip.mp4"},
             {"/m/中文 视频.mov", "中文 视频.mov"},
             {"/", "/"},
             {"", ""},
             {"/m/..", "/m/.."},
             {"..", ".."},
             {"/m/a\\b.mp4", "a\\b.mp4"},
             {"/m/bad\xff.mp4", "bad\xEF\xBF\xBD.mp4"},
         })
        EXPECT_EQ(display_name(c.in), c.out) << c.in;
}

TEST(Paths, ExtensionAndStem) {
    struct Case { std::string path; std::optional<std::string> extension, stem; };
    // The extension follows the last dot of the last path part and keeps its case. A name whose
    // only dot comes first has none, a name ending in a dot has an empty one, and ".." or "/" has
    // neither extension nor stem.
    for (const auto& c : std::vector<Case>{
             {"/m/clip.MP4", "MP4", "clip"},
             {"/m/archive.tar.mkv", "mkv", "archive.tar"},
             {"/m/.mp4", std::nullopt, ".mp4"},
             {"/m/.profile", std::nullopt, ".profile"},
             {"/m/clip.", "", "clip"},
             {"/m/noext", std::nullopt, "noext"},
             {"/m/..", std::nullopt, std::nullopt},
             {"/", std::nullopt, std::nullopt},
             {"/m.d/file", std::nullopt, "file"},  // a dot in the folder is not the file's
             {"/m/a..b", "b", "a."},
         }) {
        auto extension = file_extension(c.path);
        EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension) << c.path;
        EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    }
    EXPECT_EQ(name_extension(".."), std::nullopt);
    EXPECT_EQ(file_stem("/m/bad\xff.mov"), "bad\xEF\xBF\xBD");
}

TEST(Paths, JoinAndParent) {
    EXPECT_EQ(join_path("/m", "a.mp4"), "/m/a.mp4");
    EXPECT_EQ(join_path("/m/", "a.mp4"), "/m/a.mp4");
    EXPECT_EQ(join_path("/", "a.mp4"), "/a.mp4");
    // Only "/" separates parts, so a trailing backslash is kept and a slash is still added after
    // it.
    EXPECT_EQ(join_path("/m\\", "a.mp4"), "/m\\/a.mp4");  // "\\" is a name character here
    EXPECT_EQ(parent_folder("/m/a.mp4"), "/m");
    EXPECT_EQ(parent_folder("/a.mp4"), "/");
    // A trailing slash is ignored when finding the parent, and a bare name has an empty parent.
    EXPECT_EQ(parent_folder("/m/sub/"), "/m");
    EXPECT_EQ(parent_folder("a.mp4"), "");
}

TEST(Paths, Utf8Validity) {
    for (std::string_view ok : {"", "abc", "中文", "😀", "\xed\x9f\xbf"}) EXPECT_TRUE(is_valid_utf8(ok)) << ok;
    // Rejected: a lone 0xff, an overlong encoding, a surrogate, a truncated sequence, a code point
    // above U+10FFFF and a stray continuation byte. ED 9F BF, the last code point before the
    // surrogates, is accepted.
    for (std::string_view bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_EQ(as_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}
