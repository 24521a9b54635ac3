#include "platform/desktop.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/executable.hpp"
#include "platform/path.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/reveal.hpp"
#include "platform/process.hpp"

namespace nimbrel::platform {

namespace posix {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

std::string absolute_text(const std::string& path) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute.string();
}

CommandLine show_items(const RevealPrograms& programs, const std::string& absolute) {
    return {programs.dbus_call,
            {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
             "['" + file_uri(absolute) + "']", "''"}};
}

// Drains and reaps the D-Bus call; when it failed, the opener shows the folder instead.
void finish_in_background(Child call, CommandLine fallback) {
    std::thread([call = std::move(call), fallback = std::move(fallback)]() mutable {
        std::thread drain_err([&call] {
            while (true) {
                auto chunk = call.read_err();
                if (!chunk || chunk->empty()) break;
            }
        });
        while (true) {
            auto chunk = call.read_out();
            if (!chunk || chunk->empty()) break;
        }
        drain_err.join();
        auto status = call.wait();
        if (!status || !status->success()) (void)spawn_detached(fallback);
    }).detach();
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute_path) {
        if (unreserved(c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

std::expected<void, Error> reveal_with(const std::string& path, const RevealPrograms& programs) {
    std::string absolute = absolute_text(path);
    // xdg-open gets an absolute folder, so it can never read it as an option.
    CommandLine fallback{programs.opener, {parent_folder(absolute)}};
    auto call = Child::spawn(show_items(programs, absolute));
    if (call) {
        try {
            // A copy: when no thread can be started the opener below still needs its command.
            finish_in_background(std::move(*call), fallback);
            return {};
        } catch (const std::system_error&) {
            // No thread for the wait: the Child's destructor reaps the call; the opener still runs.
        }
    }
    return spawn_detached(fallback);
}

}  // namespace posix

std::expected<void, Error> reveal_in_file_manager(const std::string& path) {
    return posix::reveal_with(path, {});
}

std::optional<std::string> detail::running_executable() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// A fresh copy of the executable takes over and this one leaves. In the child every descriptor
// is closed on exec, so the new copy inherits none of ours; our own are left as they are, for a
// restart that fails. Our WebKit helpers lose their sockets, end, and are reaped by whoever
// inherits them. Once the file has been replaced, /proc/self/exe reads "… (deleted)": the path
// noted at start-up names the new file.
Error restart_executable() {
    const auto& executable_path = detail::remembered_executable();
    if (!executable_path) return os_error(ENOENT);
    const char* exe = executable_path->c_str();
    // A close-on-exec pipe tells a failed exec (errno written) from a good one (closed unread).
    auto report = posix::make_pipe();
    if (!report) return report.error();
    pid_t pid = ::fork();
    if (pid < 0) return os_error(errno);
    if (pid == 0) {
        report->read.reset();
        if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        char* argv[] = {const_cast<char*>(exe), nullptr};
        ::execv(exe, argv);
        int err = errno;
        [[maybe_unused]] auto w = ::write(report->write.get(), &err, sizeof err);
        _exit(127);
    }
    if (int code = posix::exec_error(*report)) return os_error(code);
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace nimbrel::platform
