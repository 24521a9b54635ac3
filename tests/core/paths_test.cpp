/*
 * Checks the path helpers: the comparison key, display name, extension and stem, join and parent,
 * UTF-8 checks, and the mapping from replacement-character text back to a real name. POSIX and
 * Windows rules differ, so some tests are skipped or compiled for one platform only. On POSIX,
 * backslashes are ordinary name characters and case is kept, while Windows keys lower the case and
 * use forward slashes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using platform::parent_folder;
using platform::path_key;

// The page reads the same table (frontend/src/lib/paths.test.ts): the two keys can't drift apart.
TEST(Paths, KeyIsLexicalNormalAndKeepsCaseAndBackslashes) {
    // Skipped on Windows, whose keys follow the rules tested in the _WIN32 block.
    NIMBREL_POSIX_ONLY("a Windows key lowers the case and turns backslashes into slashes (its own cases)");
    // The table is shared with the page's own tests; ASSERT_GT stops an empty or cut-short table
    // from passing without checking anything.
    auto table = nlohmann::json::parse(test::read_bytes(NIMBREL_TEST_SOURCE_DIR "/fixtures/path_keys.json"));
    ASSERT_GT(table["linux"].size(), 10u);
    for (const auto& row : table["linux"]) {
        const std::string path = row[0], key = row[1];
        EXPECT_EQ(path_key(path), key) << path;
    }
    // On POSIX, two paths that differ only in case get different keys.
    EXPECT_NE(path_key("/media/a.mp4"), path_key("/Media/A.MP4"));
}

#ifdef _WIN32
TEST(Paths, KeyTurnsBackslashesIntoSlashesAndLowersTheCase) {
    EXPECT_EQ(path_key("C:\\Media\\A.MP4"), "c:/media/a.mp4");
    EXPECT_EQ(path_key("c:/media/a.mp4"), path_key("C:\\MEDIA\\a.Mp4"));
    // Lowering the case also covers the non-ASCII Ä, and a server path keeps its leading two
    // slashes.
    EXPECT_EQ(path_key("\\\\Server\\Share\\Ä.mov"), "//server/share/ä.mov");
    EXPECT_NE(path_key("C:\\m\\a.mp4"), path_key("C:\\m\\b.mp4"));
}

TEST(Paths, KeyIsLexicalNormalAfterTheRoot) {
    struct Case { std::string_view path, key; };
    // Normalising removes "." segments and repeated separators but keeps "..", and the verbatim
    // prefix turns off even that.
    for (const auto& c : std::vector<Case>{
             {"C:\\dir\\\\photo.jpg", "c:/dir/photo.jpg"},
             {"C:\\dir\\.\\photo.jpg", "c:/dir/photo.jpg"},
             {"C:/dir//./photo.jpg", "c:/dir/photo.jpg"},
             {"C:\\\\dir\\photo.jpg", "c:/dir/photo.jpg"},
             {"C:\\a\\..\\photo.jpg", "c:/a/../photo.jpg"},
             // The server's root keeps its two separators; after it they collapse.
             {"\\\\server\\share\\\\a.mov", "//server/share/a.mov"},
             {"\\\\.\\C:\\dir\\.\\a.mov", "//./c:/dir/a.mov"},
             // A verbatim path reaches the file system as written.
             {"\\\\?\\C:\\dir\\.\\a.mov", "//?/c:/dir/./a.mov"},
         })
        EXPECT_EQ(path_key(c.path), c.key) << c.path;
}
#endif

TEST(Paths, DisplayName) {
    struct Case { std::string in, out; };
    // The display name is the last name after trailing separators and "." are dropped; the root
    // and the empty path come back as they are, a path ending in ".." comes back whole, and bytes
    // that are not UTF-8 become U+FFFD.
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
#ifndef _WIN32
             {"/m/a\\b.mp4", "a\\b.mp4"},
#else
             {"/m/a\\b.mp4", "b.mp4"},
             {"C:\\m\\clip.mp4", "clip.mp4"},
             {"C:\\m\\folder\\", "folder"},
             {"C:\\m/mixed\\.", "mixed"},
             {"C:\\", "C:\\"},
             {"\\\\server\\share\\", "\\\\server\\share\\"},
             {"\\\\server\\share\\视频.mov", "视频.mov"},
#endif
             {"/m/bad\xff.mp4", "bad\xEF\xBF\xBD.mp4"},
         })
        EXPECT_EQ(display_name(c.in), c.out) << c.in;
}

TEST(Paths, ExtensionAndStem) {
    struct Case { std::string path; std::optional<std::string> extension, stem; };
    // The extension is the text after the last dot of the file name. A name that only starts with
    // a dot has none, a trailing dot gives an empty extension (not none), and ".." and the root
    // have no stem.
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
        // file_extension's result is turned into an optional string so it can be compared with the
        // expected column.
        EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension) << c.path;
        EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    }
    EXPECT_EQ(name_extension(".."), std::nullopt);
    EXPECT_EQ(file_stem("/m/bad\xff.mov"), "bad\xEF\xBF\xBD");
}

TEST(Paths, LowercaseExtension) {
    EXPECT_EQ(lowercase_extension("JPG"), "jpg");
    EXPECT_EQ(lowercase_extension("Mp4"), "mp4");
    EXPECT_EQ(lowercase_extension("ÄVI"), "ävi");
    // Bytes that are not UTF-8 become U+FFFD while the letters around them are still lowered.
    EXPECT_EQ(lowercase_extension("M\xffV"), "m\uFFFDv");
    EXPECT_EQ(lowercase_extension(""), "");
}

#ifndef _WIN32
TEST(Paths, JoinAndParent) {
    EXPECT_EQ(platform::join_path("/m", "a.mp4"), "/m/a.mp4");
    EXPECT_EQ(platform::join_path("/m/", "a.mp4"), "/m/a.mp4");
    EXPECT_EQ(platform::join_path("/", "a.mp4"), "/a.mp4");
    // A trailing backslash is part of the folder's name on POSIX, so a slash is still added after
    // it.
    EXPECT_EQ(platform::join_path("/m\\", "a.mp4"), "/m\\/a.mp4");  // "\\" is a name character here
    EXPECT_EQ(platform::join_path("", "a.mp4"), "a.mp4");  // never the root's entry
    EXPECT_EQ(platform::join_path("m", "a.mp4"), "m/a.mp4");
    EXPECT_EQ(parent_folder("/m/a.mp4"), "/m");
    EXPECT_EQ(parent_folder("/a.mp4"), "/");
    EXPECT_EQ(parent_folder("/m/sub/"), "/m");
    // A bare name has an empty parent, not the current folder.
    EXPECT_EQ(parent_folder("a.mp4"), "");
}
#else
TEST(Paths, JoinAndParent) {
    EXPECT_EQ(platform::join_path("C:\\m", "a.mp4"), "C:\\m\\a.mp4");
    EXPECT_EQ(platform::join_path("C:\\m\\", "a.mp4"), "C:\\m\\a.mp4");
    EXPECT_EQ(platform::join_path("C:/m/", "a.mp4"), "C:/m/a.mp4");
    EXPECT_EQ(platform::join_path("C:\\", "a.mp4"), "C:\\a.mp4");
    EXPECT_EQ(platform::join_path("", "a.mp4"), "a.mp4");
    struct Case { std::string path, parent; };
    for (const auto& c : std::vector<Case>{
             {"C:\\m\\a.mp4", "C:\\m"},
             {"C:/m/a.mp4", "C:/m"},
             {"C:\\a.mp4", "C:\\"},  // the drive's root keeps its separator
             {"C:\\m\\sub\\", "C:\\m"},
             {"\\\\srv\\share\\a.mp4", "\\\\srv\\share\\"},
             {"\\\\?\\D:\\a.mp4", "\\\\?\\D:\\"},
             {"a.mp4", ""},
         })
        EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
}
#endif

TEST(Paths, Utf8Validity) {
    for (std::string_view ok : {"", "abc", "中文", "😀", "\xed\x9f\xbf"}) EXPECT_TRUE(platform::is_valid_utf8(ok)) << ok;
    for (std::string_view bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(platform::is_valid_utf8(bad));
    // Each byte that is not UTF-8 becomes the three bytes of U+FFFD, and the text around it is
    // kept.
    EXPECT_EQ(platform::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

// Which part of a path has to be renamed before the page can name it.
TEST(Paths, NameEncodingErrorSaysWhichPartIsNotUtf8) {
    NIMBREL_POSIX_ONLY("Windows names are UTF-16: no path there is bytes that aren't UTF-8");
    struct Case {
        std::string path;
        std::optional<std::string_view> text;
    };
    // A bad extension counts as a bad name, and when both the folder and the name are bad, the
    // name's error is the one reported.
    for (const auto& c : std::vector<Case>{
             {"/m/中文.jpg", std::nullopt},
             {"/m/\xB2\xE2.jpg", NAME_NOT_UTF8_TEXT},
             {"/m/a.\xB2\xE2", NAME_NOT_UTF8_TEXT},
             {"/\xCE\xC4/a.jpg", FOLDER_NOT_UTF8_TEXT},
             {"/\xCE\xC4/\xB2\xE2.jpg", NAME_NOT_UTF8_TEXT},
         }) {
        auto error = name_encoding_error(c.path);
        EXPECT_EQ(error ? std::optional<std::string_view>(error->message) : std::nullopt, c.text)
            << platform::lossy_utf8(c.path);
    }
}

// The lossy text leads to the name behind it only where the text itself names nothing: a file
// whose name holds U+FFFD as a character is that file.
TEST(Paths, TheNameBehindALossyText) {
    NIMBREL_POSIX_ONLY("Windows names are UTF-16: no name there is bytes that aren't UTF-8");
    test::TempDir dir;
    // One file sits under a folder whose name and its own name are not UTF-8; the other's real
    // name contains U+FFFD as a character.
    const std::string gbk = dir.file("\xCE\xC4/\xB2\xE2.jpg"), plain = dir.file("\uFFFD.jpg");
    std::filesystem::create_directory(dir.file("\xCE\xC4"));
    test::write_bytes(gbk, "x");
    test::write_bytes(plain, "y");
    EXPECT_EQ(name_behind_lossy_text(platform::lossy_utf8(gbk)), gbk);
    // A text that already names an existing file maps to nothing, nor does a missing path or a
    // name that was valid UTF-8 to begin with.
    EXPECT_EQ(name_behind_lossy_text(plain), std::nullopt);
    EXPECT_EQ(name_behind_lossy_text(dir.file("\uFFFD\uFFFD/missing.jpg")), std::nullopt);
    EXPECT_EQ(name_behind_lossy_text(dir.file("fine.jpg")), std::nullopt);
}
