#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "pipeline/names.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;

namespace {

#ifdef _WIN32
constexpr const char* separator = "\\";
// Windows names are UTF-16: no name holds bytes that aren't UTF-8.
constexpr const char* held_name = "held 照片.mp4";
constexpr const char* held_shown = "held 照片.mp4";
#else
constexpr const char* separator = "/";
constexpr const char* held_name = "held\xff.mp4";
constexpr const char* held_shown = "held\uFFFD.mp4";
#endif

platform::HeldFolder held(const std::string& path) { return platform::HeldFolder::open(path).value(); }

std::string numbered(int n) { return "Beach_marked (" + std::to_string(n) + ").mov"; }

}  // namespace

TEST(WorkingNames, TagStemAndStepNames) {
    const std::string pid = std::to_string(platform::process_id());
    EXPECT_EQ(working_tag(0), pid + "-0");
    EXPECT_EQ(working_tag(2), pid + "-2");

    struct StemCase {
        std::string path, stem;
    };
    for (const auto& c : std::vector<StemCase>{
             {"/clips/Beach.MOV", "Beach"},
             {"/clips/a.b.mov", "a.b"},
             {"/clips/.hidden", ".hidden"},
             {"/clips/noext", "noext"},
             {"/clips/ends.", "ends"},
             {"/clips/中文 名.mp4", "中文 名"},
             {"/clips/bad\xff.mp4", "bad\uFFFD"},
             {"/", "video"},
             {"/clips/..", "video"},
         })
        EXPECT_EQ(source_stem(c.path), c.stem) << c.path;

    EXPECT_EQ(working_folder_name("Beach", WorkStep::mark, "812-2"), "Beach.nbtmp-m812-2");
    EXPECT_EQ(working_folder_name("Beach", WorkStep::unmark, "812-2"), "Beach.nbtmp-u812-2");
    EXPECT_EQ(working_folder_name("clip", WorkStep::transcode, "4120-0"), "clip.nbtmp-t4120-0");
}

// The working folder of a long stem is named within the file system's limit (on Linux 255 bytes),
// with room for ExifTool's own temporary name, even for a batch index of six digits; the stem is
// cut at a character, stays apart from other long stems, and the ".nbtmp-" shape leftovers are
// known by stays.
TEST(WorkingNames, LongStemsAreCutToFitAndStayApart) {
    std::string chinese;
    for (int i = 0; i < 83; ++i) chinese += "视";
    chinese += "x";  // 250 bytes
    const std::string ascii(250, 'a');
    const std::string tag = working_tag(123456);
    for (const std::string& stem : {ascii, chinese}) {
        ASSERT_EQ(stem.size(), 250u);
        const std::string other = stem.substr(0, 249) + "y";
        for (auto step : {WorkStep::mark, WorkStep::unmark, WorkStep::transcode}) {
            const std::string name = working_folder_name(stem, step, tag);
            // 255 UTF-16 units on Windows, where the Chinese stem fits whole.
            EXPECT_TRUE(platform::name_fits(name + "_exiftool_tmp")) << name;
            EXPECT_TRUE(is_working_folder_name(name)) << name;
            EXPECT_TRUE(name.ends_with(tag)) << name;
            EXPECT_TRUE(name.starts_with(stem.substr(0, 150))) << name;
            EXPECT_EQ(platform::lossy_utf8(name), name) << "cut inside a character";
            EXPECT_NE(name, working_folder_name(other, step, tag));
        }
    }
    // A stem that fits keeps its name whole.
    const std::string short_stem(200, 'a');
    EXPECT_EQ(working_folder_name(short_stem, WorkStep::mark, "1-0"), short_stem + ".nbtmp-m1-0");
}

// The walk passes by what working_folder_name makes, and only that: every step, this process's
// tag and another's, long stems cut with their digest, stems that hold ".nbtmp-" themselves.
TEST(WorkingNames, TheWorkingFolderShapeIsWhatTheBuilderMakes) {
    std::string long_stem;
    for (int i = 0; i < 90; ++i) long_stem += "视";  // 270 bytes: cut, with "~" and a digest
    const std::vector<std::string> stems = {"clip", "a.b", ".hidden", "中文 名", "bad\xff", "x.nbtmp-m1-0", long_stem};
    const std::vector<std::string> tags = {working_tag(0), working_tag(299), "779-0", "4294967295-18446744073709551615"};
    for (auto step : {WorkStep::mark, WorkStep::unmark, WorkStep::transcode})
        for (const auto& stem : stems)
            for (const auto& tag : tags) {
                const std::string name = working_folder_name(stem, step, tag);
                EXPECT_TRUE(is_working_folder_name(name)) << name;
                // Nor is that name with an extension after it.
                EXPECT_FALSE(is_working_folder_name(name + ".mp4")) << name;
            }

    for (const char* near_miss : {
             "clip.nbtmp-x1-0",      // no step has that letter
             "clip.nbtmp-r1-0",      // nor this one: a remux works inside the mark's folder
             "clip.nbtmp-M1-0",      // letters are lower case
             "clip.nbtmp-m-0",       // no process id
             "clip.nbtmp-m1-",       // no index
             "clip.nbtmp-m1",        // no index, no dash
             "clip.nbtmp-m",         // nothing after the letter
             "clip.nbtmp-",          // no letter
             "clip.nbtmp-m1-0.bak",  // something after the index
             "clip.nbtmp-m1-0 ",     // a space after it
             "clip.nbtmp-m1-0-2",    // a third number
             "clip.nbtmp-m01-0",     // a leading zero
             "clip.nbtmp-m1-00",     // a leading zero
             "clip.nbtmp-m0-0",      // no process has the id 0
             "clip.nbtmp-m+1-0",     // a sign
             "clip.nbtmp-m1-x",      // not a number
             "clip.NBTMP-m1-0",      // the infix is lower case
             "clip-nbtmp-m1-0",      // no dot before it
             ".nbtmp-m1-0",          // no stem
             "clip",
             "",
         })
        EXPECT_FALSE(is_working_folder_name(near_miss)) << near_miss;
}

TEST(ReserveOutputName, ANameThatCannotFitFailsClearlyAndLeavesTheWrittenFile) {
    TempDir dir;
    test::write_bytes(dir.file("w.jpg"), "new");
    const std::string stem(245, 'a');  // + "_marked.jpg" is 256 bytes
    auto final_path = reserve_output_name(held(dir.path().string()), "w.jpg", held(dir.path().string()), stem, "_marked", "jpg");
    ASSERT_FALSE(final_path.has_value());
    EXPECT_EQ(final_path.error().message, NAME_TOO_LONG_TEXT);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"w.jpg"});

    // The first candidate fits but is taken, the second would not fit.
    const std::string edge(244, 'b');  // + "_marked.jpg" is 255 bytes
    test::write_bytes(dir.file(edge + "_marked.jpg"), "old");
    final_path = reserve_output_name(held(dir.path().string()), "w.jpg", held(dir.path().string()), edge, "_marked", "jpg");
    ASSERT_FALSE(final_path.has_value());
    EXPECT_EQ(final_path.error().message, NAME_TOO_LONG_TEXT);
}

// The file system decides what fits (exFAT and NTFS take 255 characters, ext4 255 bytes): a
// short name it refuses as too long gets the text as well, and so does a fixed name's claim.
TEST(ReserveOutputName, ANameTheFileSystemRefusesAsTooLongGetsTheText) {
    TempDir dir;
    test::write_bytes(dir.file("w.jpg"), "new");
    FaultScope refuse([](std::string_view op, const std::string& path) -> std::optional<int> {
        if (op == "move_new" && path.ends_with("a_marked.jpg")) return test::os_code(platform::ErrorKind::name_too_long);
        return std::nullopt;
    });
    auto final_path = reserve_output_name(held(dir.path().string()), "w.jpg", held(dir.path().string()), "a", "_marked", "jpg");
    ASSERT_FALSE(final_path.has_value());
    EXPECT_EQ(final_path.error().message, NAME_TOO_LONG_TEXT);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"w.jpg"});
    const platform::Error too_long = platform::os_error(test::os_code(platform::ErrorKind::name_too_long));
    EXPECT_EQ(too_long.kind, platform::ErrorKind::name_too_long);
    EXPECT_EQ(claim_error_text(dir.file("a.mp4"), too_long), NAME_TOO_LONG_TEXT);
}

TEST(ReserveOutputName, TakesTheFirstFreeCandidate) {
    TempDir dir;
    test::write_bytes(dir.file("Beach_marked.mov"), "old");
    test::write_bytes(dir.file(numbered(2)), "old");
    test::write_bytes(dir.file("w.mov"), "new");

    auto final_path = reserve_output_name(held(dir.path().string()), "w.mov", held(dir.path().string()), "Beach", "_marked", "mov");
    ASSERT_TRUE(final_path.has_value()) << final_path.error();
    EXPECT_EQ(*final_path, dir.file(numbered(3)));
    EXPECT_EQ(test::read_bytes(*final_path), "new");
    EXPECT_EQ(test::read_bytes(dir.file("Beach_marked.mov")), "old");
    EXPECT_EQ(test::list_names(dir.path()),
              (std::vector<std::string>{"Beach_marked (2).mov", "Beach_marked (3).mov", "Beach_marked.mov"}));
}

TEST(ReserveOutputName, FirstCandidateWhenFreeAndFolderWithTrailingSlash) {
    TempDir dir;
    test::write_bytes(dir.file("w.mp4"), "x");
    auto final_path = reserve_output_name(held(dir.path().string()), "w.mp4", held(test::path_text(dir.path()) + separator), "clip", "_h265", "mp4");
    ASSERT_TRUE(final_path.has_value());
    EXPECT_EQ(*final_path, dir.file("clip_h265.mp4"));
}

TEST(ReserveOutputName, UsesTheHundredthAndGivesUpAfterIt) {
    TempDir dir;
    test::write_bytes(dir.file("Beach_marked.mov"), "");
    for (int n = 2; n <= 99; ++n) test::write_bytes(dir.file(numbered(n)), "");
    test::write_bytes(dir.file("w.mov"), "new");
    auto hundredth = reserve_output_name(held(dir.path().string()), "w.mov", held(dir.path().string()), "Beach", "_marked", "mov");
    ASSERT_TRUE(hundredth.has_value()) << hundredth.error();
    EXPECT_EQ(*hundredth, dir.file(numbered(100)));

    test::write_bytes(dir.file("w.mov"), "newer");
    const auto before = test::list_names(dir.path());
    auto none = reserve_output_name(held(dir.path().string()), "w.mov", held(dir.path().string()), "Beach", "_marked", "mov");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "输出目录中同名文件过多，请清理后重试");
    EXPECT_EQ(test::list_names(dir.path()), before);
    EXPECT_EQ(test::read_bytes(dir.file("w.mov")), "newer");  // still the caller's
    EXPECT_FALSE(std::filesystem::exists(dir.file("Beach_marked (1).mov")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Beach_marked (101).mov")));
}

TEST(ReserveOutputName, ATakenNameThatIsAFolderIsSkipped) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("a_marked.jpg"));
    test::write_bytes(dir.file("w.jpg"), "x");
    auto final_path = reserve_output_name(held(dir.path().string()), "w.jpg", held(dir.path().string()), "a", "_marked", "jpg");
    ASSERT_TRUE(final_path.has_value());
    EXPECT_EQ(*final_path, dir.file("a_marked (2).jpg"));
}

TEST(ReserveOutputName, RefusedClaimStopsWithTheSystemText) {
    TempDir dir;
    test::write_bytes(dir.file("w.mp4"), "x");
    FaultScope fault([](std::string_view op, const std::string&) -> std::optional<int> {
        return op == "move_new" ? std::optional<int>(test::os_code(platform::ErrorKind::permission_denied)) : std::nullopt;
    });
    auto final_path = reserve_output_name(held(dir.path().string()), "w.mp4", held(dir.path().string()), "clip", "_h264", "mp4");
    ASSERT_FALSE(final_path.has_value());
    EXPECT_EQ(final_path.error().message, "预占输出文件名失败: " + test::os_text(platform::ErrorKind::permission_denied));
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"w.mp4"});
}

TEST(ReserveOutputName, MissingFolderStopsWithTheSystemText) {
    NIMBREL_POSIX_ONLY("Wine still makes files in a folder whose removal waits for the last handle on it");
    TempDir dir;
    test::write_bytes(dir.file("w.mp4"), "x");
    // A folder held, then removed under the job.
    std::filesystem::create_directory(dir.file("gone"));
    platform::HeldFolder gone = held(dir.file("gone"));
    std::filesystem::remove(dir.file("gone"));
    auto final_path = reserve_output_name(held(dir.path().string()), "w.mp4", gone, "clip", "_h264", "mp4");
    ASSERT_FALSE(final_path.has_value());
    EXPECT_TRUE(final_path.error().message.starts_with("预占输出文件名失败: ")) << final_path.error().message;
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"w.mp4"});
}

// Where the file system can't move without replacing, the name is claimed first: a move onto the
// claim that fails takes the claim away again.
TEST(ReserveOutputName, FailedMoveRemovesThePlaceholderAndKeepsTheWrittenFile) {
    TempDir dir;
    test::write_bytes(dir.file("w.mp4"), "x");
    FaultScope fault([](std::string_view op, const std::string&) -> std::optional<int> {
        if (op == "move_new") return test::os_code(platform::ErrorKind::unsupported);
        return op == "replace_file" ? std::optional<int>(test::os_code(platform::ErrorKind::other)) : std::nullopt;
    });
    auto final_path = reserve_output_name(held(dir.path().string()), "w.mp4", held(dir.path().string()), "clip", "_h264", "mp4");
    ASSERT_FALSE(final_path.has_value());
    EXPECT_EQ(final_path.error().message, "重命名输出文件失败: " + test::os_text(platform::ErrorKind::other));
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"w.mp4"});
}

// A name the user sees is never an empty file, even between the claim and the move: where the
// file system can, the move itself claims the name, and nothing has it until then. Only where it
// can't (some FUSE drivers) does an empty claim hold the name until the move replaces it. Either
// way the result lands whole, and a taken name passes on to the next candidate.
TEST(ReserveOutputName, TheNameIsClaimedByTheMoveItselfWhereTheFileSystemCan) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the file system refuses a move that won't replace" : "one step");
        TempDir dir;
        test::write_bytes(dir.file("w.jpg"), "whole");
        test::write_bytes(dir.file("a_marked.jpg"), "taken");
        const std::string target = dir.file("a_marked (2).jpg");
        std::vector<std::string> seen;
        FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
            if (path != target) return std::nullopt;
            // The fault point between the two steps: what the name holds right before the move.
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            seen.push_back(std::string(op) + (error ? " (nothing there)" : " (" + std::to_string(size) + " bytes there)"));
            if (op == "move_new" && refused) return test::os_code(platform::ErrorKind::unsupported);
            return std::nullopt;
        });
        auto final_path = reserve_output_name(held(dir.path().string()), "w.jpg", held(dir.path().string()), "a",
                                              "_marked", "jpg");
        ASSERT_TRUE(final_path.has_value()) << final_path.error().message;
        EXPECT_EQ(*final_path, target);
        EXPECT_EQ(test::read_bytes(target), "whole");
        EXPECT_EQ(test::read_bytes(dir.file("a_marked.jpg")), "taken");
        std::vector<std::string> expected{"move_new (nothing there)"};
        if (refused) {
            expected.push_back("create_exclusive (nothing there)");
            expected.push_back("replace_file (0 bytes there)");
#ifdef _WIN32
            expected.push_back("write_through (0 bytes there)");
#endif
        } else {
#ifdef _WIN32
            expected.push_back("write_through (nothing there)");
#endif
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"a_marked (2).jpg", "a_marked.jpg"}));
    }
}

TEST(ReserveOutputName, TwoWorkersNeverWinTheSameName) {
    TempDir dir;
    constexpr int workers = 8;
    for (int i = 0; i < workers; ++i) test::write_bytes(dir.file("w" + std::to_string(i)), std::to_string(i));
    std::vector<std::string> finals(workers);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([&, i] {
            auto r = reserve_output_name(held(dir.path().string()), "w" + std::to_string(i), held(dir.path().string()), "c", "_marked", "mp4");
            finals[i] = r.value_or("");
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(finals.begin(), finals.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) EXPECT_EQ(test::read_bytes(finals[i]), std::to_string(i));
}

TEST(HeldFolderClaim, HoldsTheNameWithAnEmptyFileAndNamesTheConflict) {
    TempDir dir;
    platform::HeldFolder folder = held(dir.path().string());
    ASSERT_TRUE(folder.create_exclusive("b.mp4").has_value());
    EXPECT_EQ(std::filesystem::file_size(dir.file("b.mp4")), 0u);

    auto again = folder.create_exclusive("b.mp4");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(claim_error_text("b.mp4", again.error()),
              "覆盖失败：目录中已存在 b.mp4，请先移走该文件或取消「覆盖源文件」");
    EXPECT_EQ(claim_error_text("/", again.error()), "覆盖失败：目录中已存在 ，请先移走该文件或取消「覆盖源文件」");

    auto missing = folder.create_exclusive("gone/b.mp4");  // one entry only, never a path
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(claim_error_text("gone/b.mp4", missing.error()).starts_with("预占输出文件名失败: "));
}

TEST(RemoveTempFile, SilentWhenGoneOneLineWhenRefused) {
    TempDir dir;
    testing::internal::CaptureStderr();
    platform::HeldFolder folder = held(dir.path().string());
    remove_temp_file(folder, "never-there");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    test::write_bytes(dir.file("w.mp4"), "x");
    remove_temp_file(folder, "w.mp4");
    EXPECT_FALSE(std::filesystem::exists(dir.file("w.mp4")));

    test::write_bytes(dir.file(held_name), "x");
    {
        FaultScope fault([](std::string_view op, const std::string&) -> std::optional<int> {
            return op == "remove_file" ? std::optional<int>(test::os_code(platform::ErrorKind::other)) : std::nullopt;
        });
        testing::internal::CaptureStderr();
        remove_temp_file(folder, held_name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[nimbrel] 清理临时文件失败 " + dir.file(held_shown) + ": " + test::os_text(platform::ErrorKind::other) + "\n");
    }
}

TEST(PutInPlace, TheReplacedFileKeepsTheSourcesMode) {
    NIMBREL_POSIX_ONLY("permission bits");
    TempDir dir;
    test::write_bytes(dir.file("src.jpg"), "old");
    ::chmod(dir.file("src.jpg").c_str(), 0640);
    test::write_bytes(dir.file("w.jpg"), "new");
    ::chmod(dir.file("w.jpg").c_str(), 0600);

    ASSERT_TRUE(put_in_place(held(dir.path().string()), "w.jpg", held(dir.path().string()), "src.jpg", dir.file("src.jpg"), "x: ").has_value());
    EXPECT_EQ(test::read_bytes(dir.file("src.jpg")), "new");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("src.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"src.jpg"});
}

TEST(PutInPlace, RefusedMoveLeavesBothFiles) {
    TempDir dir;
    test::write_bytes(dir.file("src.jpg"), "old");
    test::write_bytes(dir.file("w.jpg"), "new");
    FaultScope fault([](std::string_view op, const std::string&) -> std::optional<int> {
        return op == "replace_file" ? std::optional<int>(test::os_code(platform::ErrorKind::permission_denied)) : std::nullopt;
    });
    auto moved = put_in_place(held(dir.path().string()), "w.jpg", held(dir.path().string()), "src.jpg", dir.file("src.jpg"), "x: ");
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message, "x: " + test::os_text(platform::ErrorKind::permission_denied));
    EXPECT_EQ(test::read_bytes(dir.file("src.jpg")), "old");
    EXPECT_EQ(test::read_bytes(dir.file("w.jpg")), "new");
}
