/*
 * Tests of the POSIX file helpers: exclusive creation, the private temporary folder and its files,
 * directory listing, permission-keeping replacement, injected faults and paths holding a NUL byte.
 * The private folder is per-process state shared by several tests: private_temp_dir hands back the
 * same folder while it stays user-only and makes a new one once it does not, and
 * remove_private_temp_dir deletes every folder made that is empty. FaultScope installs a hook that
 * the file calls consult by operation name and path while the scope lives.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using namespace nimbrel::platform;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;

TEST(Fs, ExclusiveCreateRefusesAnExistingName) {
    TempDir dir;
    std::string p = dir.file("x.mp4");
    ASSERT_TRUE(create_exclusive(p));
    auto again = create_exclusive(p);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::already_exists);
    // The error message joins the system's text for the errno with the errno value itself.
    EXPECT_EQ(again.error().message, "File exists (os error 17)");
}

TEST(Fs, PrivateFilesAreNewAndUserOnly) {
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The second call finds the folder still mode 0700, so it returns the same path.
    EXPECT_EQ(*private_temp_dir(), *dir);  // once per process

    std::string p = join_path(*dir, "args-test.txt");
    ASSERT_TRUE(write_new_private_file(p, "a\nb\n"));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*read_file(p), "a\nb\n");
    // An existing name makes the call fail instead of truncating the file.
    EXPECT_FALSE(write_new_private_file(p, "again"));  // never overwrites
    ASSERT_TRUE(remove_file(p));

    // A planted link is not followed.
    TempDir other;
    std::string target = other.file("target");
    nimbrel::test::write_bytes(target, "keep");
    // The link takes the name just freed and points outside the private folder; writing through it
    // would replace the target's text, which must stay "keep".
    ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
    EXPECT_FALSE(write_new_private_file(p, "evil"));
    EXPECT_EQ(nimbrel::test::read_bytes(target), "keep");
    ::unlink(p.c_str());
}

TEST(Fs, ListDirReportsKindsWithoutFollowingLinks) {
    TempDir dir;
    nimbrel::test::write_bytes(dir.file("a.jpg"), "x");
    ::mkdir(dir.file("sub").c_str(), 0755);
    ::symlink(dir.file("sub").c_str(), dir.file("link").c_str());
    ::mkfifo(dir.file("pipe.mp4").c_str(), 0644);
    auto entries = list_dir(dir.path().string());
    ASSERT_TRUE(entries);
    std::map<std::string, FileKind> kinds;
    for (auto& e : *entries) kinds[e.name] = e.kind;
    // Four names exactly: the listing reports neither "." nor "..".
    EXPECT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds["a.jpg"], FileKind::regular);
    EXPECT_EQ(kinds["sub"], FileKind::directory);
    EXPECT_EQ(kinds["link"], FileKind::symlink);
    EXPECT_EQ(kinds["pipe.mp4"], FileKind::other);
    EXPECT_EQ(list_dir(dir.file("missing")).error().kind, ErrorKind::not_found);
}

TEST(Fs, ReplaceKeepsPermissionsWhenCopied) {
    TempDir dir;
    std::string src = dir.file("a.jpg"), work = dir.file("a.nbtmp");
    nimbrel::test::write_bytes(src, "old");
    ::chmod(src.c_str(), 0640);
    nimbrel::test::write_bytes(work, "new");
    // Copying the mode onto the work file before the rename is what leaves src at 0640 afterwards;
    // the rename alone would bring in the work file's own mode.
    ASSERT_TRUE(copy_permissions(src, work));
    ASSERT_TRUE(replace_file(work, src));
    struct stat st {};
    ::stat(src.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(nimbrel::test::read_bytes(src), "new");
}

TEST(Fs, FaultHookMakesCallsFail) {
    TempDir dir;
    std::string p = dir.file("a");
    nimbrel::test::write_bytes(p, "x");
    auto removed = [&] {
        // Returning an errno makes the named operation fail with it; nullopt lets the real call
        // run.
        FaultScope faults([](std::string_view op, const std::string&) -> std::optional<int> {
            if (op == "remove_file") return EACCES;
            return std::nullopt;
        });
        // The call sits inside the lambda so the scope, and its hook, end before the later
        // remove_file, which then succeeds.
        return remove_file(p);
    }();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::permission_denied);
    EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_TRUE(remove_file(p));
}

TEST(Fs, APathWithAnEmbeddedNulNamesNoFile) {
    // Cut at the NUL the text would name the existing file; no call may act on that one.
    auto code_of = [](const auto& result) { return result ? 0 : result.error().code; };
    TempDir dir;
    const std::string real = dir.file("clip.mp4"), other = dir.file("other.mp4");
    nimbrel::test::write_bytes(real, "keep");
    nimbrel::test::write_bytes(other, "other");
    // The length-taking constructor keeps the NUL, so the string is longer than its C-string form,
    // which names clip.mp4.
    const std::string cut = real + std::string("\0.part", 6);
    EXPECT_EQ(code_of(file_info(cut)), EINVAL);
    EXPECT_EQ(code_of(list_dir(dir.path().string() + std::string("\0x", 2))), EINVAL);
    EXPECT_EQ(code_of(free_space(cut)), EINVAL);
    EXPECT_EQ(code_of(read_file(cut)), EINVAL);
    EXPECT_EQ(code_of(remove_file(cut)), EINVAL);
    EXPECT_EQ(code_of(replace_file(other, cut)), EINVAL);
    EXPECT_EQ(code_of(replace_file(cut, other)), EINVAL);
    EXPECT_EQ(code_of(copy_permissions(other, cut)), EINVAL);
    EXPECT_EQ(code_of(create_exclusive(dir.file("new") + std::string("\0x", 2))), EINVAL);
    EXPECT_EQ(code_of(write_new_private_file(dir.file("new") + std::string("\0x", 2), "x")), EINVAL);
    EXPECT_EQ(nimbrel::test::read_bytes(real), "keep");
    EXPECT_EQ(nimbrel::test::read_bytes(other), "other");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new")));

    // Starting a process checks its arguments as well, so cat never receives the shortened path.
    auto run = run_captured({"/bin/cat", {cut}});
    ASSERT_FALSE(run) << "the child would have read " << real;
    EXPECT_EQ(code_of(run), EINVAL);
}

// A folder that stopped being ours alone is replaced by a new one; both go at the end.
TEST(Fs, EveryPrivateFolderMadeIsRemovedAtTheEnd) {
    auto first = private_temp_dir();
    ASSERT_TRUE(first);
    // Mode 0755 makes the folder no longer user-only, so the next call creates a different one.
    ASSERT_EQ(::chmod(first->c_str(), 0755), 0);
    auto second = private_temp_dir();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    remove_private_temp_dir();
    EXPECT_FALSE(std::filesystem::exists(*first));
    EXPECT_FALSE(std::filesystem::exists(*second));
}

TEST(Fs, PrivateFolderIsRemovedAtTheEndOnlyWhenEmpty) {
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir);
    std::string p = join_path(*dir, "args-busy.txt");
    ASSERT_TRUE(write_new_private_file(p, "x"));
    // The folder still holds a file, so this removal leaves it in place.
    remove_private_temp_dir();
    EXPECT_TRUE(std::filesystem::exists(p));  // a run still using it keeps it
    ASSERT_TRUE(remove_file(p));
    remove_private_temp_dir();
    EXPECT_FALSE(std::filesystem::exists(*dir));
}
