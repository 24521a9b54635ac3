#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "commands/collect.hpp"
#include "pipeline/names.hpp"
#include "platform/fault.hpp"
#include "platform/path.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

void touch(const std::string& path) {
    fs::create_directories(nimbrel::test::native_path(path).parent_path());
    nimbrel::test::write_bytes(path, "x");
}

Result<Paths> collect(const Paths& inputs, std::size_t limit = 300) {
    return collect_input_paths(inputs, limit, {VIDEO_EXTENSIONS, IMAGE_EXTENSIONS});
}

#ifndef _WIN32
// Runs the collection in a child that has dropped to another user, and hands back its answer.
std::expected<Paths, std::string> collect_as(uid_t uid, gid_t gid, const Paths& inputs) {
    int fds[2];
    if (::pipe(fds) != 0) return std::unexpected(std::string("no pipe"));
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            answer = "!could not drop to the other user";
        } else if (auto got = collect(inputs)) {
            answer = "+";
            for (const auto& path : *got) answer += path + "\n";
        } else {
            answer = "-" + got.error().message;
        }
        for (std::size_t done = 0; done < answer.size();) {
            const auto n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    if (answer.empty() || answer[0] == '!') return std::unexpected("the child failed: " + answer);
    if (answer[0] == '-') return std::unexpected(answer.substr(1));
    Paths paths;
    for (std::size_t at = 1, end; (end = answer.find('\n', at)) != std::string::npos; at = end + 1)
        paths.push_back(answer.substr(at, end - at));
    return paths;
}
#endif

}  // namespace

TEST(Collect, EmptyAndMissingInputs) {
    TempDir dir;
    EXPECT_EQ(collect({}).value(), Paths{});
    EXPECT_EQ(collect({dir.file("nowhere.mp4"), dir.file("gone/")}).value(), Paths{});
    fs::create_directories(dir.path() / "empty" / "sub" / "deeper");
    touch(dir.file("empty/sub/readme.txt"));
    EXPECT_EQ(collect({dir.file("empty")}).value(), Paths{});
}

TEST(Collect, ExtensionRulesInAWalkedFolder) {
    TempDir dir;
    for (const char* name : {"clip.MP4", ".mp4", "clip.", "archive.tar.mkv", "notes.txt", "noext", "pic.JPEG",
                             "中文 照片.webp", "a.m2ts", "b.ogv", "c.jxl"})
        touch(dir.file(std::string("in/") + name));
    auto got = collect({dir.file("in")});
    ASSERT_TRUE(got) << got.error();
    Paths names;
    for (const auto& p : *got) names.push_back(nimbrel::test::path_text(nimbrel::test::native_path(p).filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Paths{"a.m2ts", "archive.tar.mkv", "b.ogv", "c.jxl", "clip.MP4", "pic.JPEG", "中文 照片.webp"}));

    // With video extensions only, images in a folder are passed over.
    auto videos = collect_input_paths(Paths{dir.file("in")}, 300, {VIDEO_EXTENSIONS});
    EXPECT_EQ(videos.value().size(), 4u);
}

TEST(Collect, FilesNamedDirectlyAreKeptWhateverTheirExtension) {
    TempDir dir;
    touch(dir.file("notes.txt"));
    touch(dir.file("noext"));
    touch(dir.file("in/notes.txt"));
    EXPECT_EQ(collect({dir.file("notes.txt"), dir.file("noext"), dir.file("in")}).value(),
              (Paths{dir.file("notes.txt"), dir.file("noext")}));
}

TEST(Collect, EntryPathsJoinWithOneSlash) {
    TempDir dir;
    touch(dir.file("in/a.mp4"));
    EXPECT_EQ(collect({dir.file("in")}).value(), Paths{dir.file("in/a.mp4")});
    EXPECT_EQ(collect({dir.file("in/")}).value(), Paths{dir.file("in/a.mp4")});
}

TEST(Collect, LinksInsideAWalkAreSkippedButFollowedWhenGiven) {
    NIMBREL_POSIX_ONLY("symbolic links and a FIFO (Windows' links are tested with its platform layer)");
#ifndef _WIN32
    TempDir dir;
    touch(dir.file("real/a.mp4"));
    touch(dir.file("other/b.mp4"));
    fs::create_directories(dir.path() / "in");
    fs::create_symlink(dir.path() / "real" / "a.mp4", dir.path() / "in" / "link.mp4");
    fs::create_directory_symlink(dir.path() / "other", dir.path() / "in" / "linkdir");
    touch(dir.file("in/own.mov"));
    ASSERT_EQ(::mkfifo(dir.file("in/pipe.mp4").c_str(), 0600), 0);  // would hang a reader

    EXPECT_EQ(collect({dir.file("in")}).value(), Paths{dir.file("in/own.mov")});
    // Given directly: a link to a file is kept as written, a link to a folder is walked.
    EXPECT_EQ(collect({dir.file("in/link.mp4"), dir.file("in/linkdir")}).value(),
              (Paths{dir.file("in/link.mp4"), dir.file("in/linkdir/b.mp4")}));
    // A FIFO named directly is neither a file nor a folder.
    EXPECT_EQ(collect({dir.file("in/pipe.mp4")}).value(), Paths{});
#endif
}

TEST(Collect, WalkReachesSixteenLevelsAndNoFurther) {
    TempDir dir;
    fs::path level = dir.path() / "top";
    for (int d = 1; d <= 17; ++d) {
        level /= "d" + std::to_string(d);
        touch((level / ("at" + std::to_string(d) + ".mp4")).string());
    }
    auto got = collect({dir.file("top")});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 16u);  // levels 1 to 16; the folder 17 levels down is never opened
    auto has = [&](const std::string& name) {
        return std::ranges::any_of(*got, [&](const std::string& p) { return fs::path(p).filename() == name; });
    };
    EXPECT_TRUE(has("at16.mp4"));
    EXPECT_FALSE(has("at17.mp4"));
}

TEST(Collect, DuplicatesAreKeptOnceAtTheirFirstPosition) {
    TempDir dir;
    touch(dir.file("in/a.mp4"));
    touch(dir.file("in/b.jpg"));
    touch(dir.file("c.mov"));
    auto got = collect({dir.file("in/b.jpg"), dir.file("c.mov"), dir.file("in"), dir.file("c.mov"),
                        dir.file("in/b.jpg")});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0], dir.file("in/b.jpg"));
    EXPECT_EQ((*got)[1], dir.file("c.mov"));
    EXPECT_EQ((*got)[2], dir.file("in/a.mp4"));
    // Different spellings are different keys on a case-sensitive system: A.MP4 is another file.
    // Windows names are compared without case, so there it is a.mp4 again.
#ifdef _WIN32
    EXPECT_EQ(collect({dir.file("in/a.mp4"), dir.file("in/A.MP4")}).value().size(), 1u);
#else
    touch(dir.file("in/A.MP4"));
    EXPECT_EQ(collect({dir.file("in/a.mp4"), dir.file("in/A.MP4")}).value().size(), 2u);
#endif
}

TEST(Collect, LimitCountsDistinctFiles) {
    TempDir dir;
    for (int i = 0; i < 51; ++i) touch(dir.file("in/f" + std::to_string(i) + ".mp4"));
    Paths fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(dir.file("in/f" + std::to_string(i) + ".mp4"));
    EXPECT_EQ(collect(fifty, 50).value().size(), 50u);
    EXPECT_EQ(collect({dir.file("in")}, 50).error().message, "单次最多处理 50 个文件，请分批");
    EXPECT_EQ(collect(Paths(60, dir.file("in/f0.mp4")), 50).value(), Paths{dir.file("in/f0.mp4")});
    // Duplicates beyond the limit are not counted either.
    fifty.push_back(fifty.front());
    EXPECT_EQ(collect(fifty, 50).value().size(), 50u);
}

// Each page's limit and the text that refuses one file more, as the page shows it.
TEST(BatchLimits, TheTextIsBuiltFromTheLimit) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {over_limit_text(MARK_BATCH_LIMIT), "单次最多处理 300 个文件，请分批"},
        {over_limit_text(INSPECT_BATCH_LIMIT), "单次最多处理 50 个文件，请分批"},
        {over_limit_text(TRANSCODE_LIMIT), "单次最多处理 100 个文件，请分批"},
        {over_transcode_limit_text(TRANSCODE_LIMIT), "单次最多转码 100 个文件，请分批"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Collect, UnreadableFolderFailsTheWholeCall) {
    TempDir dir;
    touch(dir.file("in/a.mp4"));
    touch(dir.file("in/x/y/deep/b.mp4"));
    // Joined as the walk joins it, so the hook sees the very path.
    const std::string deep =
        platform::join_path(platform::join_path(platform::join_path(dir.file("in"), "x"), "y"), "deep");
    FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
        if (op == "list_dir" && path == deep) return test::os_code(platform::ErrorKind::permission_denied);
        return std::nullopt;
    });
    auto got = collect({dir.file("in")});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "读取目录失败 " + deep + ": " + test::os_text(platform::ErrorKind::permission_denied));
}

TEST(Collect, UnreadableFolderWithRealPermissions) {
    NIMBREL_POSIX_ONLY("permission bits; the fault seam covers an unreadable folder");
#ifndef _WIN32
    if (::geteuid() == 0) GTEST_SKIP() << "permissions don't stop root; the fault seam covers this";
    TempDir dir;
    touch(dir.file("in/locked/a.mp4"));
    fs::permissions(dir.path() / "in" / "locked", fs::perms::none);
    auto got = collect({dir.file("in")});
    fs::permissions(dir.path() / "in" / "locked", fs::perms::owner_all);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("读取目录失败 " + dir.file("in/locked") + ": ")) << got.error().message;
#endif
}

// A name that isn't text keeps its bytes, so that the probe can say what is wrong with it; given
// as its lossy text (as a drop hands it over), it is that file.
TEST(Collect, NamesThatAreNotTextKeepTheirBytes) {
    NIMBREL_POSIX_ONLY("a name of bytes that are not text; Windows names are UTF-16");
    TempDir dir;
    touch(dir.file("in/bad\xff.mp4"));
    EXPECT_EQ(collect({dir.file("in")}).value(), Paths{dir.file("in/bad\xff.mp4")});
    EXPECT_EQ(collect({dir.file("in/bad\xEF\xBF\xBD.mp4")}).value(), Paths{dir.file("in/bad\xff.mp4")});
}

TEST(Collect, APathCutShortByANulIsNoFile) {
    TempDir dir;
    touch(dir.file("a.mp4"));
    touch(dir.file("in/b.mp4"));
    EXPECT_EQ(collect({dir.file("a.mp4") + std::string("\0.txt", 5), dir.file("in") + std::string("\0", 1)}).value(),
              Paths{});
}

TEST(Collect, AnEntryThatCannotBeReadIsSkippedWithoutFailingTheCall) {
    TempDir dir;
    touch(dir.file("in/a.mp4"));
    touch(dir.file("in/sub/b.mp4"));
    const std::string sub = dir.file("in/sub");
    FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
        if (op == "read_dir_entry" && path == sub) return nimbrel::test::os_code(platform::ErrorKind::other);
        return std::nullopt;
    });
    EXPECT_EQ(collect({dir.file("in")}).value(), Paths{dir.file("in/a.mp4")});
}

// The page's pickers offer these lists too, and its tests read the same table
// (frontend/src/pages/{inspect,transcode}/*Tool.test.ts): the two sides can't drift apart.
TEST(Collect, TheWalksExtensionListsAreTheSharedTable) {
    auto table = nlohmann::json::parse(nimbrel::test::read_bytes(NIMBREL_TEST_SOURCE_DIR "/fixtures/media_extensions.json"));
    auto listed = [](auto list) { return std::vector<std::string>(list.begin(), list.end()); };
    EXPECT_EQ(table.at("video").get<std::vector<std::string>>(), listed(VIDEO_EXTENSIONS));
    EXPECT_EQ(table.at("image").get<std::vector<std::string>>(), listed(IMAGE_EXTENSIONS));
}

// A job's working folder beside a source holds only half-written copies: the walk passes it by
// without listing it, whoever's it is, and walks every other folder, names that only come near
// the shape included.
TEST(CollectWorkingFolders, AreNeverListedAndNearMissesAreWalked) {
    TempDir dir;
    touch(dir.file("in/clip.mp4"));
    const std::vector<std::string> working = {
        working_folder_name("clip", WorkStep::mark, working_tag(0)),       // this process's
        working_folder_name("clip", WorkStep::transcode, working_tag(3)),  // a killed job's
        "long.nbtmp-t779-0",                                               // another process's
        "p.nbtmp-u12-299",
    };
    for (const auto& name : working) {
        touch(dir.file("in/" + name + "/encoded.mp4"));
        touch(dir.file("in/" + name + "/marked.jpg"));
    }
    const std::vector<std::string> near_misses = {"clip.nbtmp-x1-0", "clip.nbtmp-m-0", "clip.nbtmp-m1-0.bak",
                                                  ".nbtmp-m1-0", "clip.nbtmp-m01-0"};
    for (const auto& name : near_misses) touch(dir.file("in/" + name + "/kept.mp4"));
#ifndef _WIN32  // Windows keeps no permission bits
    // Unreadable, as another user's would be to us (root reads it all the same).
    fs::permissions(dir.path() / "in" / working[2], fs::perms::none);
#endif
    std::vector<std::string> listed;
    Result<Paths> got;
    {
        FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
            if (op == "list_dir") listed.push_back(path);
            return std::nullopt;
        });
        got = collect({dir.file("in")});
    }
#ifndef _WIN32  // Windows keeps no permission bits
    fs::permissions(dir.path() / "in" / working[2], fs::perms::owner_all);
#endif
    ASSERT_TRUE(got) << got.error();
    Paths expected = {dir.file("in/clip.mp4")};
    for (const auto& name : near_misses) expected.push_back(dir.file("in/" + name + "/kept.mp4"));
    std::sort(got->begin(), got->end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*got, expected);
    for (const auto& name : working)
        EXPECT_EQ(std::ranges::count(listed, platform::join_path(dir.file("in"), name)), 0) << name << " was listed";

    // Named directly, a working folder is the user's choice and is walked.
    EXPECT_EQ(collect({dir.file("in/" + working[0])}).value().size(), 2u);
}

// Another user's job in a shared folder: its 0700 working folder can't be listed by us, and the
// walk goes on past it; any other folder we can't list still fails the whole call.
TEST(CollectWorkingFolders, AnotherUsersDoesNotFailTheWalk) {
    NIMBREL_POSIX_ONLY("another user's folder needs a second account");
#ifndef _WIN32
    if (::geteuid() != 0) GTEST_SKIP() << "plays two other users (a job's owner and the walker), which needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to walk as";
    const uid_t walker = nobody->pw_uid, owner = walker == 12345 ? 12346 : 12345;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    touch(dir.file("shared/long.mp4"));
    touch(dir.file("shared/long.nbtmp-t779-0/encoded.mp4"));
    touch(dir.file("other/locked/a.mp4"));
    touch(dir.file("other/b.mp4"));
    for (const char* folder : {"shared/long.nbtmp-t779-0", "other/locked"}) {
        ASSERT_EQ(::chown(dir.file(folder).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(dir.file(folder).c_str(), 0700), 0);
    }
    for (const char* folder : {"shared", "other"}) ASSERT_EQ(::chmod(dir.file(folder).c_str(), 0777), 0);

    auto shared = collect_as(walker, nobody->pw_gid, {dir.file("shared")});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(*shared, Paths{dir.file("shared/long.mp4")});
    auto locked = collect_as(walker, nobody->pw_gid, {dir.file("other")});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(),
              "读取目录失败 " + dir.file("other/locked") + ": " + test::os_text(platform::ErrorKind::permission_denied));
#endif
}
