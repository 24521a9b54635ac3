#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/held_folder.hpp"
#include "platform/process.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using namespace nimbrel::platform;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;

// A held folder is reached by its handle: a link at the name is never followed when it is made,
// and once it is moved, its calls and the child started in it still reach it, never the name.
TEST(HeldFolder, MadeNewAndReachedByItsHandleAfterAMove) {
    TempDir dir, elsewhere;
    auto parent = HeldFolder::open(dir.path().string());
    ASSERT_TRUE(parent);
    std::filesystem::create_symlink(elsewhere.path(), dir.file("planted"));
    auto planted = HeldFolder::make_private(*parent, "planted");
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error().kind, ErrorKind::already_exists);

    auto held = HeldFolder::make_private(*parent, "work");
    ASSERT_TRUE(held) << held.error().message;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("work").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(held->is_named(*parent, "work"));

    std::filesystem::rename(dir.file("work"), dir.file("moved"));
    std::filesystem::create_symlink(elsewhere.path(), dir.file("work"));
    EXPECT_FALSE(held->is_named(*parent, "work"));
    auto run = run_captured({.program = "/bin/sh", .args = {"-c", "echo x > made.txt"}, .folder = &*held});
    ASSERT_TRUE(run && run->status.success());
    EXPECT_TRUE(held->holds_own_file("made.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("moved/made.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // In a group share the folder takes the share's setgid bit, and is still the folder made.
    ASSERT_EQ(::chmod(dir.path().c_str(), 02777), 0);
    auto in_share = HeldFolder::make_private(*parent, "shared");
    ASSERT_TRUE(in_share) << in_share.error().message;
    ASSERT_TRUE(in_share->remove_from(*parent, "shared"));

    ASSERT_TRUE(held->remove_file("made.txt"));
    ASSERT_TRUE(held->remove_from(*parent, "work")) << "found under the name it was moved to";
    EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"planted", "work"}));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// Between mkdir and its checks, another user swaps the folder made for a folder of a third
// (root's, open to all or to be read by all): on a file system that keeps owners it is never
// taken for a drive that keeps none, where every folder shows the mount's owner and bits. It
// is refused, and it stays as it was.
TEST(HeldFolder, AnotherUsersFolderPutAtTheNameIsRefusedWhateverItsBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "the job runs as nobody in a forked child, which needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to run the job";
    for (mode_t bits : {0777, 0755}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const std::string staged = dir.file("staged");
        ASSERT_EQ(::mkdir(staged.c_str(), bits), 0);
        ASSERT_EQ(::chmod(staged.c_str(), bits), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
            FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
                if (op == "made_dir" && (::rename(path.c_str(), (path + ".moved").c_str()) != 0 ||
                                         ::rename(staged.c_str(), path.c_str()) != 0))
                    ::_exit(3);
                return std::nullopt;
            });
            auto parent = HeldFolder::open(dir.path().string());
            if (!parent) ::_exit(4);
            auto held = HeldFolder::make_private(*parent, "work");
            ::_exit(!held && held.error().kind == ErrorKind::replaced ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"work", "work.moved"}));
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("work").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, bits);
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("work")));
    }
}
