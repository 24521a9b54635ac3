/*
 * Tests how names that a process leaves in a temporary folder are built and read back, and how the
 * sweeps remove the ones whose process is gone. Helpers run the program at test::stand_in_path()
 * to get the id of a process that has ended and of one that still runs. Each sweep test builds
 * folders and files named with those ids, runs remove_leftovers and/or remove_stale_downloads over
 * the folder, and compares what is listed afterwards with what should remain. The running process
 * is killed only after the sweep, so that its id is still live while the sweep looks at it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/leftovers.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/update.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using namespace nimbrel::platform;
using test::TempDir;

namespace {

// The same prefix builds the counter-tailed file pattern in the name test and is passed to
// remove_stale_downloads, so the download names made below are the ones that sweep recognises.
constexpr std::string_view download_prefix = ".nimbrel.update-";

// The id of a process that ran and has ended: the stand-in's own answer.
std::string gone_pid() {
    // run_captured returns only with the child's exit status, so the id it printed already names
    // an ended process; any failure gives an empty string, which every caller asserts against.
    auto run = run_captured({test::stand_in_path(), {"pid", "0"}});
    if (!run || !run->status.success()) return {};
    return trim(run->out);
}

// A copy of the program that still runs, with its id.
struct Running {
    Child child;
    std::string pid;
};
// Returns nullopt if the spawn fails or the output ends before a full line, so an early exit never
// passes for a running process.
std::optional<Running> running_process() {
    auto child = Child::spawn({test::stand_in_path(), {"pid", "60000"}});
    if (!child) return std::nullopt;
    std::string out;
    // Reads can return part of a line, so chunks are joined until the newline that ends the id
    // arrives.
    while (out.find('\n') == std::string::npos) {
        auto bytes = child->read_out();
        if (!bytes || bytes->empty()) return std::nullopt;
        out += *bytes;
    }
    // trim drops the newline so the id can be spliced straight into names.
    return Running{std::move(*child), trim(out)};
}

void make_folder(const TempDir& dir, const std::string& name) {
    test::fs::create_directory(test::native_path(dir.file(name)));
}

// Points the temporary folder of this process, and of the children it starts, elsewhere while
// it lives.
class TempBase {
public:
    // Each variable's old value is saved first, with unset recorded as empty. On Windows TMP and
    // TEMP both name the folder; elsewhere TMPDIR names it and XDG_RUNTIME_DIR is set empty, so
    // only TMPDIR points anywhere.
    explicit TempBase(const std::string& folder) {
#ifdef _WIN32
        for (const char* name : {"TMP", "TEMP"}) {
            saved_.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
            ::_putenv_s(name, folder.c_str());
        }
#else
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            saved_.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
            ::setenv(name, std::string_view(name) == "TMPDIR" ? folder.c_str() : "", 1);
        }
#endif
    }
    // Restores in the order saved; a variable that was unset comes back set to empty rather than
    // removed.
    ~TempBase() {
        for (const auto& [name, value] : saved_) {
#ifdef _WIN32
            ::_putenv_s(name.c_str(), value.c_str());
#else
            ::setenv(name.c_str(), value.c_str(), 1);
#endif
        }
    }

private:
    // Pairs of variable name and its value before the constructor changed it.
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

// The cases fix the id rules: 4294967295 fits in 32 bits, while 4294967296 overflows and gives
// nullopt; 0, a sign, or non-digits give no id. A private-folder tail must be non-empty, with no
// '.' or '-', and a download tail must be all digits. The prefix is matched from the first
// character, with case respected.
TEST(Leftovers, NamesOfThePatternCarryTheirProcess) {
    const LeftoverPattern downloads{download_prefix, LeftoverTail::counter, LeftoverKind::file};
    struct Case {
        std::string_view name;
        // A reference is enough: both patterns outlive the loop over the cases.
        const LeftoverPattern& pattern;
        std::optional<std::uint32_t> pid;
    };
    for (const auto& c : std::vector<Case>{
             {"nimbrel-123-aB9xYz", private_dir_leftovers, 123},
             {"nimbrel-4294967295-0123456789abcdef", private_dir_leftovers, 4294967295u},
             {"nimbrel-4294967296-abc", private_dir_leftovers, std::nullopt},
             {"nimbrel-0-abc", private_dir_leftovers, std::nullopt},
             {"nimbrel-123", private_dir_leftovers, std::nullopt},
             {"nimbrel-123-", private_dir_leftovers, std::nullopt},
             {"nimbrel--abc", private_dir_leftovers, std::nullopt},
             {"nimbrel-12x-abc", private_dir_leftovers, std::nullopt},
             {"nimbrel-+12-abc", private_dir_leftovers, std::nullopt},
             {"nimbrel-12-ab.c", private_dir_leftovers, std::nullopt},
             {"nimbrel-12-ab-c", private_dir_leftovers, std::nullopt},
             {"nimbrel-test-0a1b2c", private_dir_leftovers, std::nullopt},
             {"nimbrel-args-12-0.txt", private_dir_leftovers, std::nullopt},
             {"Nimbrel-12-abc", private_dir_leftovers, std::nullopt},
             {"xnimbrel-12-abc", private_dir_leftovers, std::nullopt},
             {".nimbrel.update-77-0", downloads, 77},
             {".nimbrel.update-77-12", downloads, 77},
             {".nimbrel.update-77-x", downloads, std::nullopt},
             {".nimbrel.update-77-1.keep", downloads, std::nullopt},
             {".other.update-77-0", downloads, std::nullopt},
         })
        EXPECT_EQ(leftover_pid(c.name, c.pattern), c.pid) << c.name;
}

// leftover_name followed by leftover_pid gives back the id, even at the largest 32-bit id with a
// 20-digit counter.
TEST(Leftovers, TheNamesBuiltAreTheNamesRead) {
    EXPECT_EQ(leftover_name(argument_file_leftovers, 812, "3"), "nimbrel-args-812-3.txt");
    EXPECT_EQ(leftover_name(private_dir_leftovers, 812, "aB3xYz"), "nimbrel-812-aB3xYz");
    EXPECT_EQ(leftover_pid(leftover_name(argument_file_leftovers, 4294967295u, "18446744073709551615"),
                           argument_file_leftovers),
              4294967295u);
    // Near misses of the argument-file form: an extra suffix, no .txt, an empty or non-digit
    // counter, no id, an upper-case extension, id 0, and the private-folder form with .txt added.
    for (std::string_view name : {"nimbrel-args-812-3.txt.bak", "nimbrel-args-812-3", "nimbrel-args-812-.txt",
                                  "nimbrel-args-812-x.txt", "nimbrel-args-.txt", "nimbrel-args-812-3.TXT",
                                  "nimbrel-args-0-3.txt", "nimbrel-812-3.txt"})
        EXPECT_EQ(leftover_pid(name, argument_file_leftovers), std::nullopt) << name;
}

// A killed process's argument folder goes with the argument files it wrote there, and only when
// nothing else is left in it.
TEST(Leftovers, AKilledOnesFolderGoesWithItsArgumentFilesAlone) {
    TempDir dir;
    const std::string dead = gone_pid();
    ASSERT_FALSE(dead.empty());
    auto live = running_process();
    ASSERT_TRUE(live);
    // Builds an argument-file name for a given id and counter text.
    auto args = [](const std::string& pid, const std::string& n) { return "nimbrel-args-" + pid + "-" + n + ".txt"; };
    struct Case {
        std::string label, folder;
        std::vector<std::string> files, folders;  // what is in it
        std::vector<std::string> kept;            // what stays of it; the folder goes when none is
    };
    // The first case loses the folder entirely. The second keeps only notes.txt, so the argument
    // file is still removed. In the third, look-alike names and a folder named like an argument
    // file all stay. In the fourth, the live process's folder stays untouched.
    const std::vector<Case> cases = {
        {"argument files", "nimbrel-" + dead + "-Args01", {args(dead, "0"), args(dead, "17")}, {}, {}},
        {"a name of its own", "nimbrel-" + dead + "-Note01", {args(dead, "0"), "notes.txt"}, {}, {"notes.txt"}},
        {"names that only look alike",
         "nimbrel-" + dead + "-Near01",
         {args(dead, "1") + ".bak", args(live->pid, "0"), "nimbrel-args-" + dead + "-x.txt"},
         {args(dead, "2")},
         {args(dead, "1") + ".bak", args(dead, "2"), args(live->pid, "0"), "nimbrel-args-" + dead + "-x.txt"}},
        {"a process that still runs",
         "nimbrel-" + live->pid + "-Live01",
         {args(live->pid, "0")},
         {},
         {args(live->pid, "0")}},
    };
    for (const auto& c : cases) {
        make_folder(dir, c.folder);
        for (const auto& name : c.files) test::write_bytes(dir.file(c.folder + "/" + name), "-ver\n");
        for (const auto& name : c.folders) make_folder(dir, c.folder + "/" + name);
    }
    // The sweep runs while the live child still runs; the kill and wait come after, and the wait
    // reaps it.
    remove_leftovers(test::path_text(dir.path()), private_dir_leftovers);
    live->child.kill();
    (void)live->child.wait();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool stays = !c.kept.empty();
        // Links::no_follow asks about the folder entry itself; it should exist exactly when
        // something was meant to stay in it.
        EXPECT_EQ(file_info(dir.file(c.folder), Links::no_follow).has_value(), stays);
        if (!stays) continue;
        auto kept = c.kept;
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(test::list_names(test::native_path(dir.file(c.folder))), kept);
    }
}

// Beside folders and files whose process has ended, the ones named with this test process's own id
// are removed too, when empty.
TEST(Leftovers, OnlyWhatAGoneProcessLeftEmptyGoes) {
    TempDir dir;
    const std::string dead = gone_pid(), mine = std::to_string(process_id());
    ASSERT_FALSE(dead.empty());
    auto live = running_process();
    ASSERT_TRUE(live);

    const std::vector<std::string> gone_folders = {"nimbrel-" + dead + "-aB3xYz",
                                                   "nimbrel-" + dead + "-0123456789abcdef",
                                                   "nimbrel-" + mine + "-Mine01"};
    // Each kept folder fails one condition: its process runs, it holds a file, its name doesn't
    // parse, or it is a folder where the download pattern means a file.
    const std::vector<std::string> kept_folders = {
        "nimbrel-" + live->pid + "-Live01",  // its process still runs
        "nimbrel-" + dead + "-Full01",       // something else in it
        "nimbrel-" + dead, "nimbrel-" + dead + "-a.b", "nimbrel-x" + dead + "-abc", "nimbrel-test-" + dead,
        "other-" + dead + "-abc", ".nimbrel.update-" + dead + "-4",  // a folder where a file is meant
    };
    // Kept files are a file where a folder is meant, an argument file outside any private folder,
    // and download names that are live or don't parse.
    const std::vector<std::string> kept_files = {
        "nimbrel-" + dead + "-File01",  // a file where a folder is meant
        "nimbrel-args-" + dead + "-0.txt", ".nimbrel.update-" + live->pid + "-0", ".nimbrel.update-" + dead + "-x",
        ".nimbrel.update-" + dead + "-1.keep", ".other.update-" + dead + "-0"};
    const std::vector<std::string> gone_files = {".nimbrel.update-" + dead + "-0", ".nimbrel.update-" + mine + "-3"};
    for (const auto& name : gone_folders) make_folder(dir, name);
    for (const auto& name : kept_folders) make_folder(dir, name);
    test::write_bytes(dir.file("nimbrel-" + dead + "-Full01/kept.txt"), "-ver\n");
    for (const auto& name : kept_files) test::write_bytes(dir.file(name), "kept");
    for (const auto& name : gone_files) test::write_bytes(dir.file(name), "partial");

    const std::string folder = test::path_text(dir.path());
    remove_leftovers(folder, private_dir_leftovers);
    remove_stale_downloads(folder, download_prefix);
    live->child.kill();
    (void)live->child.wait();

    // The top folder must list exactly the kept names, so anything left over or lost fails the
    // comparison.
    std::vector<std::string> expected = kept_folders;
    expected.insert(expected.end(), kept_files.begin(), kept_files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::list_names(dir.path()), expected);
    // The file that kept Full01 keeps its contents.
    EXPECT_EQ(test::read_bytes(dir.file("nimbrel-" + dead + "-Full01/kept.txt")), "-ver\n");
}

TEST(Leftovers, ALinkAndWhatItLeadsToStay) {
    if (test::under_wine()) GTEST_SKIP() << "Wine's CreateSymbolicLinkW makes nothing";
    TempDir dir;
    const std::string dead = gone_pid();
    ASSERT_FALSE(dead.empty());
    // The links lead out of the swept folder, to a folder and a file that stay as they are.
    TempDir outside;
    make_folder(outside, "empty");
    test::write_bytes(outside.file("precious"), "precious");
    std::error_code error;
    // A folder link named like a gone process's private folder; if links can't be made here, the
    // test is skipped.
    test::fs::create_directory_symlink(outside.path() / "empty",
                                       test::native_path(dir.file("nimbrel-" + dead + "-Link01")), error);
    if (error) GTEST_SKIP() << "no links here: " << error.message();
    // A file link named like a gone process's download.
    test::fs::create_symlink(outside.path() / "precious",
                             test::native_path(dir.file(".nimbrel.update-" + dead + "-0")));
    // The folder reached through a link isn't emptied either.
    const std::string through_link = "nimbrel-args-" + dead + "-0.txt";
    // An argument-file name inside the link's target, which must not be reached through the link.
    test::write_bytes(outside.file("empty/" + through_link), "theirs");
    // A link named like an argument file, in a folder of ours, goes as a link alone.
    make_folder(dir, "nimbrel-" + dead + "-Args01");
    // Once this link is removed, Args01 is empty and goes, which is why it is missing from the
    // expected list.
    test::fs::create_symlink(outside.path() / "precious",
                             test::native_path(dir.file("nimbrel-" + dead + "-Args01/nimbrel-args-" + dead + "-1.txt")));

    const std::string folder = test::path_text(dir.path());
    remove_leftovers(folder, private_dir_leftovers);
    remove_stale_downloads(folder, download_prefix);
    // Both top-level links stay; the checks that follow show their targets are untouched.
    std::vector<std::string> expected = {".nimbrel.update-" + dead + "-0", "nimbrel-" + dead + "-Link01"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::list_names(dir.path()), expected);
    EXPECT_EQ(test::list_names(outside.path()), (std::vector<std::string>{"empty", "precious"}));
    EXPECT_EQ(test::read_bytes(outside.file("precious")), "precious");
    EXPECT_EQ(test::read_bytes(outside.file("empty/" + through_link)), "theirs");
}

TEST(Leftovers, AnotherUsersStay) {
    NIMBREL_POSIX_ONLY("handing a folder to another user needs a second account");
#ifndef _WIN32
    // chown to another owner needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    TempDir dir;
    const std::string dead = gone_pid();
    ASSERT_FALSE(dead.empty());
    const std::string folder_name = "nimbrel-" + dead + "-Other1", file_name = ".nimbrel.update-" + dead + "-0";
    const std::string args = "nimbrel-args-" + dead + "-0.txt", ours = "nimbrel-" + dead + "-Ours01";
    make_folder(dir, folder_name);
    test::write_bytes(dir.file(folder_name + "/" + args), "theirs");
    test::write_bytes(dir.file(file_name), "theirs");
    // Their argument file in a folder of ours keeps it.
    make_folder(dir, ours);
    test::write_bytes(dir.file(ours + "/" + args), "theirs");
    // Hands the folder, both argument files and the download file to a different owner.
    for (const std::string& name : {folder_name, folder_name + "/" + args, file_name, ours + "/" + args})
        ASSERT_EQ(::chown(dir.file(name).c_str(), 65534, 65534), 0);

    const std::string folder = test::path_text(dir.path());
    remove_leftovers(folder, private_dir_leftovers);
    remove_stale_downloads(folder, download_prefix);
    // All three stay: the other owner's folder and file are left alone, and their argument file
    // keeps Ours01 from being emptied.
    std::vector<std::string> expected = {file_name, folder_name, ours};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::list_names(dir.path()), expected);
    EXPECT_EQ(test::list_names(dir.path() / folder_name), std::vector<std::string>{args});
    EXPECT_EQ(test::list_names(dir.path() / ours), std::vector<std::string>{args});
#endif
}

// A process ended without its clean-up leaves its private folder named by its id; the next
// process's first private folder takes it away, and what is not empty stays.
TEST(Leftovers, TheNextProcessTakesAKilledOnesPrivateFolderAway) {
    TempDir base;
    const std::string dead = gone_pid();
    ASSERT_FALSE(dead.empty());
    // Full01 holds a file and must survive; Args01 holds only its argument file, so both go.
    make_folder(base, "nimbrel-" + dead + "-Full01");
    test::write_bytes(base.file("nimbrel-" + dead + "-Full01/kept.txt"), "kept");
    make_folder(base, "nimbrel-" + dead + "-Args01");
    test::write_bytes(base.file("nimbrel-" + dead + "-Args01/nimbrel-args-" + dead + "-0.txt"), "-ver\n");
    // Lives until the end of the test, so both children below make their private folders under
    // base.
    TempBase temp(test::path_text(base.path()));

    auto first = run_captured({test::stand_in_path(), {"private-dir"}});
    ASSERT_TRUE(first && first->status.success());
    const auto space = first->out.find(' ');
    ASSERT_NE(space, std::string::npos) << first->out;
    const std::string first_pid = first->out.substr(0, space), first_dir = first->out.substr(space + 1);
    const std::string first_name(file_name(first_dir).value_or(""));
    // path_key compares the two paths through one canonical form rather than as raw text.
    EXPECT_EQ(path_key(parent_folder(first_dir)), path_key(test::path_text(base.path())));
    // The folder's name carries the first run's own id, so once that run has ended it reads as a
    // gone process's leftover.
    EXPECT_EQ(leftover_pid(first_name, private_dir_leftovers), std::stoul(first_pid)) << first_name;
    // The first run's folder still exists after it ended, so it is a leftover for the next run.
    EXPECT_EQ(file_info(first_dir, Links::no_follow).value_or(FileInfo{}).kind, FileKind::directory);

    auto second = run_captured({test::stand_in_path(), {"private-dir"}});
    ASSERT_TRUE(second && second->status.success());
    const std::string second_dir = second->out.substr(second->out.find(' ') + 1);
    const std::string second_name(file_name(second_dir).value_or(""));
    // The second run's first private folder swept base: the first run's folder and Args01 are
    // gone, while Full01 and the second run's own folder remain.
    std::vector<std::string> expected = {"nimbrel-" + dead + "-Full01", second_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::list_names(base.path()), expected);
    (void)remove_dir(second_dir);
}
