#include "commands/reveal.hpp"

#include <filesystem>
#include <thread>
#include <utility>

#include "platform/process.hpp"

namespace nimbrel {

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

// The folder that holds `path`; a trailing separator does not make the path its own parent.
std::string parent_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

platform::CommandLine show_items(const RevealPrograms& programs, const std::string& absolute) {
    return {programs.dbus_call,
            {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
             "['" + file_uri(absolute) + "']", "''"}};
}

// Drains and reaps the D-Bus call; when it failed, the opener shows the folder instead.
void finish_in_background(platform::Child call, platform::CommandLine fallback) {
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
        if (!status || !status->success()) (void)platform::spawn_detached(fallback);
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

std::expected<void, std::string> reveal_path(const std::string& path, const RevealPrograms& programs) {
    std::string absolute = absolute_text(path);
    platform::CommandLine fallback{programs.opener, {parent_folder(absolute)}};
    auto call = platform::Child::spawn(show_items(programs, absolute));
    if (call) {
        try {
            // A copy: when no thread can be started the opener below still needs its command.
            finish_in_background(std::move(*call), fallback);
            return {};
        } catch (const std::system_error&) {
            // No thread for the wait: the Child's destructor reaps the call; the opener still runs.
        }
    }
    auto opened = platform::spawn_detached(fallback);
    if (!opened) return std::unexpected(opened.error().message);
    return {};
}

}  // namespace nimbrel
