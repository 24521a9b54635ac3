#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/desktop.hpp"
#include "support/support.hpp"

using namespace nimbrel;

namespace {

// The restart test runs copies of this program; they act before any test and leave. Stage one
// notes its executable, has the file replaced (as an update does) and restarts; stage two, the
// restarted copy, writes what it runs from.
const bool restart_stage_ran = [] {
    const char* mark = std::getenv("NIMBREL_RESTART_MARK");
    if (!mark) return false;
    if (std::getenv("NIMBREL_RESTART_FAILS")) {
        // The new file is no program: the restart fails, and this one goes on with its own
        // descriptors as they were (one that a child may inherit stays so).
        platform::remember_executable();
        std::string self(std::filesystem::read_symlink("/proc/self/exe"));
        test::write_bytes(self + ".new", "not a program\n");
        ::chmod((self + ".new").c_str(), 0755);
        std::filesystem::rename(self + ".new", self);
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) std::_Exit(4);
        platform::Error failed = platform::restart_executable();
        int flags = ::fcntl(pipe_ends[0], F_GETFD);
        test::write_bytes(mark, "failed: " + failed.message + ((flags & FD_CLOEXEC) ? " cloexec" : " inheritable"));
        std::_Exit(0);
    }
    if (std::getenv("NIMBREL_RESTART_STAGE2")) {
        char exe[4096] = {};
        auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        test::write_bytes(mark, std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0));
        std::_Exit(0);
    }
    platform::remember_executable();
    std::string self(std::filesystem::read_symlink("/proc/self/exe"));
    std::filesystem::copy_file(self, self + ".new");
    std::filesystem::rename(self + ".new", self);
    ::setenv("NIMBREL_RESTART_STAGE2", "1", 1);
    test::write_bytes(mark, "failed: " + platform::restart_executable().message);
    std::_Exit(3);
}();

}  // namespace

TEST(Desktop, RestartStartsTheExecutableNotedAtStartUpAfterItWasReplaced) {
    test::TempDir dir;
    const std::string app = dir.file("app");
    std::filesystem::copy_file("/proc/self/exe", app);
    const std::string mark = dir.file("mark");
    pid_t first = ::fork();
    if (first == 0) {
        ::setenv("NIMBREL_RESTART_MARK", mark.c_str(), 1);
        ::execl(app.c_str(), app.c_str(), nullptr);
        std::_Exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_bytes(mark);
    for (int i = 0; i < 500 && test::read_bytes(mark).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::read_bytes(mark), app);
}

TEST(Desktop, ARestartThatFailsReturnsAndLeavesTheProgramAsItWas) {
    test::TempDir dir;
    const std::string app = dir.file("app");
    std::filesystem::copy_file("/proc/self/exe", app);
    const std::string mark = dir.file("mark");
    pid_t first = ::fork();
    if (first == 0) {
        ::setenv("NIMBREL_RESTART_MARK", mark.c_str(), 1);
        ::setenv("NIMBREL_RESTART_FAILS", "1", 1);
        ::execl(app.c_str(), app.c_str(), nullptr);
        std::_Exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_EQ(test::read_bytes(mark), "failed: Exec format error (os error 8) inheritable");
}
