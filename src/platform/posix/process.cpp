#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <thread>

extern char** environ;

namespace nimbrel::platform {

namespace {

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

// Close-on-exec from birth, so a child started by another thread never inherits our ends.
std::expected<Pipe, Error> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct Spawned {
    pid_t pid;
    Fd out, err;
};

enum class Output { pipe, inherit };

std::expected<Spawned, Error> spawn_child(const CommandLine& command, Output output) {
    std::optional<Pipe> out, err;
    if (output == Output::pipe) {
        auto o = make_pipe();
        if (!o) return std::unexpected(o.error());
        auto e = make_pipe();
        if (!e) return std::unexpected(e.error());
        out = std::move(*o);
        err = std::move(*e);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Output::pipe) {
        // dup2 clears close-on-exec on the child's copies only.
        posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling whatever this process has changed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(rc);
    if (output == Output::pipe) return Spawned{pid, std::move(out->read), std::move(err->read)};
    return Spawned{pid, Fd(), Fd()};
}

std::expected<ExitStatus, Error> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return fail(errno);
    }
    if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), true};
    return ExitStatus{WEXITSTATUS(status), false};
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

std::expected<void, Error> spawn_detached(const CommandLine& command) {
    auto child = spawn_child(command, Output::inherit);
    if (!child) return std::unexpected(child.error());
    std::thread([pid = child->pid] { (void)wait_for(pid); }).detach();
    return {};
}

}  // namespace nimbrel::platform
