#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "support/fake_exiftool.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using namespace nimbrel::platform;
using nimbrel::test::FaultScope;
using nimbrel::test::TempDir;

TEST(Text, LossyUtf8ReplacesEachInvalidSequence) {
    EXPECT_EQ(lossy_utf8("abc"), "abc");
    EXPECT_EQ(lossy_utf8("中文"), "中文");
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xe4\xb8"), "\xEF\xBF\xBD");  // truncated sequence
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case { std::string in, out; };
    for (const auto& c : std::vector<Case>{
             {"  13.64\n", "13.64"},
             {"\t\r\n", ""},
             {"\u3000全角\u3000", "全角"},       // ideographic space is White_Space
             {"\u00a0x y\u2003", "x y"},
             {"\u200bx", "\u200bx"},             // zero-width space is not
         })
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, ToLowerIsFullUnicodeMapping) {
    EXPECT_EQ(to_lower("C:/Videos/A.MP4"), "c:/videos/a.mp4");
    EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
    EXPECT_EQ(to_lower("İ"), "i\u0307");
}

TEST(Random, FillsAndDiffers) {
    std::array<std::byte, 16> a{}, b{};
    ASSERT_TRUE(fill_random(a));
    ASSERT_TRUE(fill_random(b));
    EXPECT_NE(a, b);
}

TEST(Fs, ExclusiveCreateRefusesAnExistingName) {
    TempDir dir;
    std::string p = dir.file("x.mp4");
    ASSERT_TRUE(create_exclusive(p));
    auto again = create_exclusive(p);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::already_exists);
    EXPECT_EQ(again.error().message, "File exists (os error 17)");
}

TEST(Fs, PrivateFilesAreNewAndUserOnly) {
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(*private_temp_dir(), *dir);  // once per process

    std::string p = join_path(*dir, "args-test.txt");
    ASSERT_TRUE(write_new_private_file(p, "a\nb\n"));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*read_file(p), "a\nb\n");
    EXPECT_FALSE(write_new_private_file(p, "again"));  // never overwrites
    ASSERT_TRUE(remove_file(p));

    // A planted link is not followed.
    TempDir other;
    std::string target = other.file("target");
    nimbrel::test::write_bytes(target, "keep");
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
        FaultScope faults([](std::string_view op, const std::string&) -> std::optional<int> {
            if (op == "remove_file") return EACCES;
            return std::nullopt;
        });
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

    auto run = run_captured({"/bin/cat", {cut}});
    ASSERT_FALSE(run) << "the child would have read " << real;
    EXPECT_EQ(code_of(run), EINVAL);
}

// The names that mean another file in each process, however they are reached, and the near
// misses that don't.
TEST(Path, NamesOfTheOpeningProcessAreSeenThroughLinks) {
    TempDir dir;
    const std::string file = dir.file("a.jpg");
    test::write_bytes(file, "x");
    auto link = [&](const char* name, const std::string& target) {
        std::filesystem::create_symlink(target, test::native_path(dir.file(name)));
        return dir.file(name);
    };
    const std::string to_stdin = link("in.jpg", "/dev/stdin");
    const std::string chained = link("chain.jpg", "in.jpg");
    const std::string through_up = link("up", "../" + dir.path().filename().string() + "/chain.jpg");
    const std::string proc = link("proc", "/proc");
    const std::string plain = link("plain.jpg", "a.jpg");
    const std::string loop = link("loop", "loop");
    struct Case {
        std::string path;
        bool own;
    } cases[] = {
        {"/proc/self", true}, {"/proc/self/fd/0", true}, {"/proc/thread-self/root/etc", true},
        {"/dev/fd", true}, {"/dev/fd/9", true}, {"/dev/stdin", true}, {"/dev/stdout", true},
        {"/dev/stderr", true}, {"//dev//stdout", true}, {"/dev/./stderr", true}, {"/tmp/../dev/stdout", true},
        {to_stdin, true}, {chained, true}, {through_up, true}, {proc + "/self/fd", true},
        {"/proc/selfish", false}, {"/dev/fdx", false}, {"/dev/stdout2", false}, {"/dev/null", false},
        {"/proc/" + std::to_string(::getpid()) + "/fd/1", false}, {file, false}, {plain, false},
        {dir.file("none/x.jpg"), false}, {loop, false}, {"dev/stdout", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::names_own_process(c.path), c.own) << c.path;
}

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

// A folder that stopped being ours alone is replaced by a new one; both go at the end.
TEST(Fs, EveryPrivateFolderMadeIsRemovedAtTheEnd) {
    auto first = private_temp_dir();
    ASSERT_TRUE(first);
    ASSERT_EQ(::chmod(first->c_str(), 0755), 0);
    auto second = private_temp_dir();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    remove_private_temp_dir();
    EXPECT_FALSE(std::filesystem::exists(*first));
    EXPECT_FALSE(std::filesystem::exists(*second));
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

TEST(Fs, PrivateFolderIsRemovedAtTheEndOnlyWhenEmpty) {
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir);
    std::string p = join_path(*dir, "args-busy.txt");
    ASSERT_TRUE(write_new_private_file(p, "x"));
    remove_private_temp_dir();
    EXPECT_TRUE(std::filesystem::exists(p));  // a run still using it keeps it
    ASSERT_TRUE(remove_file(p));
    remove_private_temp_dir();
    EXPECT_FALSE(std::filesystem::exists(*dir));
}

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
