#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/fake_exiftool.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using namespace nimbrel::platform;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;

TEST(Process, CapturesBothStreamsAndExitCode) {
    auto run = run_captured({"/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "out");
    EXPECT_EQ(run->err, "err");
    EXPECT_EQ(run->status.code, 3);
    EXPECT_FALSE(run->status.success());
}

TEST(Process, LargeOutputOnBothPipesDoesNotDeadlock) {
    auto run = run_captured({"/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out.size(), 300000u);
    EXPECT_EQ(run->err.size(), 300000u);
}

TEST(Process, StdinIsEmptyAndMissingProgramFails) {
    auto run = run_captured({"/bin/cat", {}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "");
    auto missing = run_captured({"/nonexistent/tool", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST(Process, SignalDeathIsNotSuccess) {
    auto run = run_captured({"/bin/sh", {"-c", "kill -9 $$"}});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->status.signalled);
    EXPECT_FALSE(run->status.success());
}

TEST(Process, KilledChildEndsAndIsReaped) {
    auto child = Child::spawn({"/bin/sleep", {"30"}});
    ASSERT_TRUE(child);
    child->kill();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled);
}

TEST(Process, PipesAreNotInheritedByOtherChildren) {
    // A child started while another's pipes are open must not hold them: the first child's
    // output would otherwise never reach end of file.
    auto first = Child::spawn({"/bin/sh", {"-c", "printf done"}});
    ASSERT_TRUE(first);
    auto second = Child::spawn({"/bin/sleep", {"5"}});
    ASSERT_TRUE(second);
    std::string out;
    for (;;) {
        auto chunk = first->read_out();
        ASSERT_TRUE(chunk);
        if (chunk->empty()) break;
        out += *chunk;
    }
    EXPECT_EQ(out, "done");
    second->kill();
}

// end_children signals the children it counts as running under its lock; a child stops counting
// while it is still unreaped, so its id can't have passed to another process when it is signalled.
// At that moment (the seam "reap_child") the child is still ours, a zombie, and ending the
// children then reaches only the ones still running.
TEST(Process, AChildStopsCountingAsRunningBeforeItIsReaped) {
    auto running = Child::spawn({"/bin/sleep", {"30"}});
    ASSERT_TRUE(running);
    int seen = 0, unreaped = 0;
    auto run = [&] {
        FaultScope faults([&](std::string_view op, const std::string& pid) -> std::optional<int> {
            if (op != "reap_child") return std::nullopt;
            ++seen;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(std::stoi(pid)), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == std::stoi(pid) && info.si_code == CLD_EXITED)
                ++unreaped;
            platform::end_children();
            platform::resume_children();
            return std::nullopt;
        });
        return run_captured({"/bin/sh", {"-c", "exit 4"}});
    }();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 4);
    EXPECT_FALSE(run->status.signalled);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(unreaped, 1) << "the child was reaped before it stopped counting as running";
    auto ended = running->wait();
    ASSERT_FALSE(ended) << "the running child was not ended";
    EXPECT_EQ(ended.error().kind, ErrorKind::cancelled);
}

// A child's wait fails as cancelled only when end_children ended it: not when it exits or dies by
// itself (by SIGKILL too, the signal end_children sends), not when Child::kill ends it, and not
// when it had died by itself and end_children came before it was waited for.
TEST(Process, OnlyAChildThatEndChildrenEndedSaysSo) {
    TempDir dir;
    const std::string exits = test::place_fake_tool(dir.path() / "exits", "tool", {.exit_code = 3});
    const std::string dies = test::place_fake_tool(dir.path() / "dies", "tool", {.killed = true});
    const std::string died = test::place_fake_tool(dir.path() / "died", "tool", {.killed = true});
    auto waiting = [] { return Child::spawn({test::stand_in_path(), {"sleep", "30000"}}); };
    using Run = std::function<std::expected<ExitStatus, Error>()>;
    auto to_its_end = [](const std::string& tool) -> std::expected<ExitStatus, Error> {
        auto run = run_captured({tool, {}});
        if (!run) return std::unexpected(run.error());
        return run->status;
    };
    struct Case {
        const char* label;
        Run run;
        int code;
        bool signalled, ended;
    } cases[] = {
        {"ended by end_children as it waits",
         [&] {
             auto child = waiting();
             if (!child) return std::expected<ExitStatus, Error>(std::unexpected(child.error()));
             test::ChildrenEnded ended;
             return child->wait();
         },
         128 + SIGKILL, true, true},
        {"exits with 3", [&] { return to_its_end(exits); }, 3, false, false},
        {"dies of its own SIGKILL", [&] { return to_its_end(dies); }, 128 + SIGKILL, true, false},
        {"ended by Child::kill",
         [&] {
             auto child = waiting();
             if (!child) return std::expected<ExitStatus, Error>(std::unexpected(child.error()));
             child->kill();
             return child->wait();
         },
         128 + SIGKILL, true, false},
        {"died by itself, waited for after end_children",
         [&] {
             auto child = Child::spawn({died, {}});
             if (!child) return std::expected<ExitStatus, Error>(std::unexpected(child.error()));
             // Dead and unreaped, so still counted as running when end_children comes.
             siginfo_t info{};
             const auto pid = static_cast<pid_t>(test::recorded_run_pid(dir.path() / "died"));
             if (pid > 0) ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
             test::ChildrenEnded ended;
             return child->wait();
         },
         128 + SIGKILL, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto status = c.run();
        if (c.ended) {
            ASSERT_FALSE(status) << "ended by the program, yet it has a status";
            EXPECT_EQ(status.error().kind, ErrorKind::cancelled);
            continue;
        }
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(status->code, c.code);
        EXPECT_EQ(status->signalled, c.signalled);
    }
}

// A cancel ends at once the children started with it and no other; while raised it refuses to
// start one, and once cleared they start again.
TEST(Process, ACancelEndsTheChildrenStartedWithItAndNoOther) {
    platform::Cancel cancel, other;
    auto with = Child::spawn({.program = test::stand_in_path(), .args = {"sleep", "30000"}, .cancel = &cancel});
    auto beside = Child::spawn({.program = test::stand_in_path(), .args = {"sleep", "30000"}, .cancel = &other});
    ASSERT_TRUE(with && beside);
    cancel.raise();
    auto ended = with->wait();
    ASSERT_FALSE(ended) << "ended by its cancel, yet it has a status";
    EXPECT_EQ(ended.error().kind, ErrorKind::cancelled);
    auto refused = run_captured({.program = "/bin/true", .cancel = &cancel});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ECANCELED);
    EXPECT_TRUE(run_captured({.program = "/bin/true", .cancel = &other}));
    beside->kill();
    auto killed = beside->wait();
    ASSERT_TRUE(killed) << killed.error().message;
    EXPECT_TRUE(killed->signalled);
    cancel.clear();
    auto again = run_captured({.program = "/bin/echo", .args = {"again"}, .cancel = &cancel});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->out, "again\n");
}

// The end of the program: running children are killed, no new one starts until the program
// goes on after all, and a child also dies when its program dies without that call.
TEST(Process, ChildrenEndWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto child = platform::Child::spawn({"/bin/sleep", {"30"}});
            if (!child) std::_Exit(1);
            platform::end_children();
            auto status = child->wait();
            if (status || status.error().kind != ErrorKind::cancelled) std::_Exit(2);
            auto refused = platform::run_captured({"/bin/true", {}});
            if (refused || refused.error().kind != ErrorKind::cancelled || refused.error().code != ECANCELED)
                std::_Exit(3);
            // A file manager outlives us: detached starts are still allowed.
            if (!platform::spawn_detached({"/bin/true", {}})) std::_Exit(4);
            platform::resume_children();
            auto again = platform::run_captured({"/bin/echo", {"again"}});
            if (!again || again->out != "again\n") std::_Exit(5);
            auto tied = platform::Child::spawn({"/bin/sleep", {"30"}});
            if (!tied) std::_Exit(6);
            platform::end_children();
            if (auto ended = tied->wait(); ended || ended.error().kind != ErrorKind::cancelled) std::_Exit(7);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    test::TempDir dir;
    const std::string pid_file = dir.file("pid");
    // A program that starts a long child and dies at once, without ending it.
    pid_t program = ::fork();
    if (program == 0) {
        auto child = platform::Child::spawn({"/bin/sh", {"-c", "echo $$ > '" + pid_file + "'; exec sleep 30"}});
        for (int i = 0; i < 200 && test::read_bytes(pid_file).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::_Exit(child ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string pid = platform::trim(test::read_bytes(pid_file));
    ASSERT_FALSE(pid.empty());
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::string stat;
        try {
            stat = test::read_bytes("/proc/" + pid + "/stat");
        } catch (...) {
        }
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "sleep " << pid << " outlived its program";
}
