#include "platform/process.hpp"

#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/posix/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

extern char** environ;

namespace nimbrel::platform {

namespace {

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

using posix::Fd;
using posix::make_pipe;
using posix::Pipe;

struct Spawned {
    pid_t pid;
    Fd out, err;
};

enum class Output { pipe, inherit };

// Children started for a job, until they are reaped, each with the cancel it was started with and
// whether end_children or that cancel signalled it; and whether the program is ending, after
// which no child starts. One lock over all, so no child can start past end_children or a raised
// cancel.
struct LiveChild {
    const Cancel* cancel = nullptr;
    bool signalled = false;
};
std::mutex children_mutex;
std::unordered_map<pid_t, LiveChild> live_children;
bool ending = false;

// Under children_mutex. One that has ended by itself, unreaped yet, keeps its own end.
void end_live_child(pid_t pid, LiveChild& child) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return;
    ::kill(pid, SIGKILL);
    child.signalled = true;
}

struct Reaped {
    int status = 0;
    bool signalled_by_end = false;  // end_children or its cancel sent it SIGKILL
};

// Waits for the child's end and reaps it. Its id leaves the live set while the child is still
// unreaped (waitid's WNOWAIT leaves it a zombie), so end_children, which signals under the same
// lock, never reaches a reaped id that may already be another process's; the mark it left is
// taken under that lock too.
std::expected<Reaped, Error> reap(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR) return fail(errno);
    Reaped reaped;
    {
        std::lock_guard lock(children_mutex);
        if (auto it = live_children.find(pid); it != live_children.end()) {
            reaped.signalled_by_end = it->second.signalled;
            live_children.erase(it);
        }
    }
    (void)detail::injected_fault("reap_child", std::to_string(pid));
    for (;;) {
        pid_t r = ::waitpid(pid, &reaped.status, 0);
        if (r == pid) return reaped;
        if (r < 0 && errno == EINTR) continue;
        return fail(errno);
    }
}

// In the child between vfork and exec: only async-signal-safe calls, and no return.
[[noreturn]] void exec_child(const char* program, char* const* argv, int out, int err, int report, bool tied,
                             pid_t parent, int folder) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A job's child ends with the program, however the program ends; a file manager does not.
    if (tied && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    bool ok = in >= 0 && ::dup2(in, STDIN_FILENO) >= 0;
    // dup2 clears close-on-exec on the child's copies only.
    if (ok && out >= 0) ok = ::dup2(out, STDOUT_FILENO) >= 0 && ::dup2(err, STDERR_FILENO) >= 0;
    // The job's working folder by its handle, never by a name someone may have moved.
    if (ok && folder >= 0) ok = ::fchdir(folder) == 0;
    if (ok) ::execve(program, argv, environ);
    int code = errno;
    [[maybe_unused]] auto written = ::write(report, &code, sizeof code);
    ::_exit(127);
}

// vfork: the child borrows our memory until its exec, so starting it costs no copy of our
// address space (a large one, with the web view). A function of its own, so nothing the caller
// keeps in registers can be clobbered by the child.
[[gnu::noinline]] pid_t start_child(const char* program, char* const* argv, int out, int err, int report, bool tied,
                                    pid_t parent, int folder) {
    pid_t pid = ::vfork();
    if (pid == 0) exec_child(program, argv, out, err, report, tied, parent, folder);
    return pid;
}

std::expected<Spawned, Error> spawn_child(const CommandLine& command, Output output) {
    // argv strings end at their first NUL: the child would get a shorter path than the one named.
    if (command.program.find('\0') != std::string::npos) return fail(EINVAL);
    for (const auto& arg : command.args)
        if (arg.find('\0') != std::string::npos) return fail(EINVAL);
    if (command.folder && !*command.folder) return fail(EBADF);
    std::optional<Pipe> out, err;
    if (output == Output::pipe) {
        auto o = make_pipe();
        if (!o) return std::unexpected(o.error());
        auto e = make_pipe();
        if (!e) return std::unexpected(e.error());
        out = std::move(*o);
        err = std::move(*e);
    }
    // Closed unread by a good exec; carries errno when the exec failed.
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const bool tied = output == Output::pipe;
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    {
        std::lock_guard lock(children_mutex);
        if (tied && (ending || (command.cancel && command.cancel->raised()))) return fail(ECANCELED);
        // No signal handler of ours may run in the child before it has reset them.
        sigset_t all, saved;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved);
        pid = start_child(command.program.c_str(), argv.data(), tied ? out->write.get() : -1,
                          tied ? err->write.get() : -1, report->write.get(), tied, parent,
                          command.folder ? static_cast<int>(command.folder->native_handle()) : -1);
        int fork_error = errno;
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (pid < 0) return fail(fork_error);
        if (tied) live_children.emplace(pid, LiveChild{.cancel = command.cancel});
    }
    if (int code = posix::exec_error(*report)) {
        (void)reap(pid);
        return fail(code);
    }
    if (output == Output::pipe) return Spawned{pid, std::move(out->read), std::move(err->read)};
    return Spawned{pid, Fd(), Fd()};
}

std::expected<ExitStatus, Error> wait_for(pid_t pid) {
    auto reaped = reap(pid);
    if (!reaped) return std::unexpected(reaped.error());
    const int status = reaped->status;
    if (!WIFSIGNALED(status)) return ExitStatus{.code = WEXITSTATUS(status), .signalled = false};
    // Ended by the program when end_children or its cancel signalled it and that signal ended it:
    // one that died of something else in between keeps its own end.
    if (reaped->signalled_by_end && WTERMSIG(status) == SIGKILL) return fail(ECANCELED);
    return ExitStatus{.code = 128 + WTERMSIG(status), .signalled = true};
}

std::expected<std::string, Error> read_some(int fd, std::size_t max) {
    std::string buffer(max, '\0');
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), max);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
}

}  // namespace

std::expected<CapturedRun, Error> run_captured(const CommandLine& command) {
    auto child = spawn_child(command, Output::pipe);
    if (!child) return std::unexpected(child.error());
    CapturedRun run;
    // Both pipes drained together: a child blocked on a full stderr pipe never stalls stdout.
    pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    char buffer[65536];
    std::optional<Error> read_error;
    while (open_pipes > 0) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_error = os_error(errno);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open_pipes;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    if (read_error) ::kill(child->pid, SIGKILL);
    auto status = wait_for(child->pid);
    if (read_error) return std::unexpected(*read_error);
    if (!status) return std::unexpected(status.error());
    run.status = *status;
    return run;
}

struct Child::State {
    pid_t pid = -1;
    Fd out, err;
    std::atomic<bool> reaped{false};
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    if (state_ && !state_->reaped.load()) {
        kill();
        (void)wait();
    }
}

std::expected<Child, Error> Child::spawn(const CommandLine& command) {
    auto child = spawn_child(command, Output::pipe);
    if (!child) return std::unexpected(child.error());
    auto state = std::make_unique<State>();
    state->pid = child->pid;
    state->out = std::move(child->out);
    state->err = std::move(child->err);
    return Child(std::move(state));
}

std::expected<std::string, Error> Child::read_out(std::size_t max) { return read_some(state_->out.get(), max); }
std::expected<std::string, Error> Child::read_err(std::size_t max) { return read_some(state_->err.get(), max); }

void Child::close_out() { state_->out.reset(); }

void Child::kill() {
    // Never signal a reaped pid: the number may already belong to another process.
    if (state_ && !state_->reaped.load()) ::kill(state_->pid, SIGKILL);
}

std::expected<ExitStatus, Error> Child::wait() {
    auto status = wait_for(state_->pid);
    state_->reaped.store(true);
    return status;
}

void Cancel::raise() {
    std::lock_guard lock(children_mutex);
    raised_.store(true);
    for (auto& [pid, child] : live_children)
        if (child.cancel == this) end_live_child(pid, child);
}

void end_children() {
    std::lock_guard lock(children_mutex);
    ending = true;
    for (auto& [pid, child] : live_children) end_live_child(pid, child);
}

void resume_children() {
    std::lock_guard lock(children_mutex);
    ending = false;
}

std::expected<void, Error> spawn_detached(const CommandLine& command) {
    auto child = spawn_child(command, Output::inherit);
    if (!child) return std::unexpected(child.error());
    std::thread([pid = child->pid] { (void)wait_for(pid); }).detach();
    return {};
}

}  // namespace nimbrel::platform
