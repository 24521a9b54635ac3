/*
 * On POSIX, starts gvfs_share.sh under bash with the base folder, a loopback port and "smb" or
 * "dav". The first line the script prints names the mount or the failure. The script's standard
 * input is a pipe whose write end the object keeps. The share stays up until that end closes,
 * which the destructor does first. It then waits up to 30 s for the script before killing it.
 * skip_reason checks the preconditions separately. On Windows every member reports that nothing
 * mounts.
 */
#include "support/gvfs_share.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace nimbrel::test {

#ifndef _WIN32

namespace {

// An absolute name is checked directly; any other name is tried in each PATH entry in order, so
// with PATH "/usr/bin:/bin" smbd is looked for as /usr/bin/smbd, then /bin/smbd. The `<=` also
// visits a trailing empty entry.
bool on_path(const std::string& program) {
    if (program.starts_with("/")) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = rest.find(':', at);
        if (end == std::string::npos) end = rest.size();
        if (::access((rest.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

}  // namespace

std::string GvfsShare::skip_reason(Kind kind) {
    // Checks run in order: root, /dev/fuse, the programs every kind needs, then the kind's own
    // servers. The first unmet one is the reason given.
    if (::geteuid() != 0)
        return "needs root: the servers let guests in as the user the test runs as, and gvfsd-fuse needs /dev/fuse";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse for gvfsd-fuse";
    const std::vector<std::string> programs =
        kind == Kind::smb ? std::vector<std::string>{"smbd", "/usr/libexec/gvfsd-smb"}
                          : std::vector<std::string>{"rclone", "/usr/libexec/gvfsd-dav"};
    for (const char* program : {"dbus-daemon", "gio", "fusermount3", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-fuse"})
        if (!on_path(program)) return std::string("needs ") + program + " (gvfs-backends, gvfs-fuse)";
    for (const std::string& program : programs)
        if (!on_path(program)) return "needs " + program + (kind == Kind::smb ? " (samba, gvfs-backends)" : " (rclone, gvfs-backends)");
    return {};
}

GvfsShare::GvfsShare(const std::string& base, Kind kind) {
    int in[2], out[2];
    // O_CLOEXEC keeps the child from inheriting the parent's ends. Were it to inherit the write
    // end of its own stdin pipe, that pipe could never close for it.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "no pipes";
        return;
    }
    const std::string script = std::string(NIMBREL_TEST_SOURCE_DIR) + "/support/gvfs_share.sh";
    const std::string port = std::to_string(free_port());
    std::vector<std::string> args{"bash", script, base, port, kind == Kind::smb ? "smb" : "dav"};
    std::vector<char*> argv;
    // argv points into the strings of `args`, which must stay alive until posix_spawnp has
    // returned.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The script's standard error goes to script.log inside `base`.
    posix_spawn_file_actions_addopen(&actions, 2, (base + "/script.log").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    if (spawned != 0) {
        ::close(out[0]);
        failure_ = "bash did not start";
        return;
    }
    // pid_ is set only for a started script, so the destructor never waits on -1.
    pid_ = pid;
    // "mounted PATH" or "failed WHY", within a minute.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads until a newline arrives, the 60 s deadline passes or the script closes its output. The
    // 1 s poll timeout keeps the deadline checked while the script is silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buffer[512];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Only the first line counts; "mounted /run/x" gives path_ "/run/x" after the 8 characters of
    // "mounted ".
    line = line.substr(0, line.find('\n'));
    if (line.starts_with("mounted ")) path_ = line.substr(8);
    else failure_ = line.empty() ? "the share script said nothing" : line;
}

GvfsShare::~GvfsShare() {
    // Closing the pipe comes first, because that is what tells the script to clean up.
    if (to_ >= 0) ::close(to_);
    if (pid_ < 0) return;
    // The script's cleanup waits up to 5 s for its daemons; a script that hangs is ended.
    for (int i = 0; i < 300; ++i) {
        // 300 checks 100 ms apart allow 30 s for the script's own cleanup before SIGKILL.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

#else

// The Windows build only reports why nothing can be mounted.
std::string GvfsShare::skip_reason(Kind) { return "GVfs mounts its shares on Linux's desktop alone"; }
GvfsShare::GvfsShare(const std::string&, Kind) : failure_("GVfs mounts its shares on Linux's desktop alone") {}
GvfsShare::~GvfsShare() = default;

#endif

}  // namespace nimbrel::test
