// A stand-in tool, compiled with the tests so it runs alike on every platform.
//
//   nimbrel_stand_in sleep MS             waits MS milliseconds, then exits 0
//   nimbrel_stand_in launch PROGRAM ARG…  starts PROGRAM on its own, as a launcher starts its
//                                         worker, and waits a minute
//   nimbrel_stand_in ticks FILE           appends a byte to FILE every 20 ms for a minute
//   nimbrel_stand_in pid MS               prints its process id and a newline, then waits MS
//                                         milliseconds
//   nimbrel_stand_in private-dir          prints its process id, a space and its private
//                                         temporary folder, and ends without removing it, as a
//                                         killed process would
// Whatever it does, it ends abnormally once it has run for two minutes.
//
// A copy placed in a folder that holds "stand-in.txt" is a tool of that folder instead, as its
// lines say (support/fake_exiftool.hpp places them):
//   forward=PROGRAM   passes the run on to PROGRAM: its arguments, output and exit code; a run
//                     that ended with 0 and has an argument holding the text of "then_when=TEXT"
//                     (any run when the line is missing) then prints the folder's "then_stderr"
//                     file on standard error, as a tool whose last write failed late
//   otherwise it records its arguments (and a copy of the file after "-@") under calls/, waits
//   for the file of "wait=PATH" to appear, prints the folder's "stdout" and "stderr" files and
//   ends with the code of "exit=N", or abnormally with "killed=1".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace {

fs::path native(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void print(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::map<std::string, std::string> read_config(const fs::path& file) {
    std::map<std::string, std::string> config;
    std::istringstream lines(slurp(file));
    for (std::string line; std::getline(lines, line);) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) config[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return config;
}

[[noreturn]] void end_abnormally() {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 1);
#else
    ::kill(::getpid(), SIGKILL);
#endif
    std::abort();
}

int act_as_tool(const fs::path& folder, const std::vector<std::string>& args) {
    auto config = read_config(folder / "stand-in.txt");
    if (config.contains("forward")) {
        auto run = nimbrel::platform::run_captured({config["forward"], args});
        if (!run) return 127;
        print(stdout, run->out);
        print(stderr, run->err);
        if (run->status.success() && fs::exists(folder / "then_stderr")) {
            bool matched = !config.contains("then_when");
            for (const auto& a : args) matched = matched || a.find(config["then_when"]) != std::string::npos;
            if (matched) print(stderr, slurp(folder / "then_stderr"));
        }
        return run->status.signalled ? 128 + run->status.code : run->status.code;
    }
    const std::string pid = std::to_string(nimbrel::platform::process_id());
    fs::create_directories(folder / "calls");
    std::string argv;
    for (const auto& a : args) argv += a + "\n";
    // Written under a temporary name and renamed, so a reader never sees half a record.
    spill(folder / "calls" / (pid + ".argv.tmp"), argv);
    if (args.size() >= 2 && args[0] == "-@") {
        std::error_code ignored;
        fs::copy_file(native(args[1]), folder / "calls" / (pid + ".args"), ignored);
    }
    fs::rename(folder / "calls" / (pid + ".argv.tmp"), folder / "calls" / (pid + ".argv"));
    if (config.contains("wait"))
        for (int i = 0; i < 600 && !fs::exists(native(config["wait"])); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (config.contains("killed")) end_abnormally();
    print(stdout, slurp(folder / "stdout"));
    print(stderr, slurp(folder / "stderr"));
    return config.contains("exit") ? std::stoi(config["exit"]) : 0;
}

// No use lasts longer than this (the slowest sleeps a minute): a stand-in that something holds up
// ends with a line saying so, and its test fails in minutes instead of hanging.
constexpr std::chrono::seconds LIFETIME{120};

void end_after_lifetime() {
    std::thread([] {
        std::this_thread::sleep_for(LIFETIME);
        std::fprintf(stderr, "nimbrel_stand_in: still running after %lld s, ended\n",
                     static_cast<long long>(LIFETIME.count()));
        std::fflush(stderr);
        end_abnormally();
    }).detach();
}

int run(const std::vector<std::string>& args) {
    end_after_lifetime();
    if (auto here = nimbrel::platform::executable_dir()) {
        fs::path folder = native(*here);
        if (fs::exists(folder / "stand-in.txt")) return act_as_tool(folder, args);
    }
    if (args.size() == 2 && args[0] == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[1])));
        return 0;
    }
    if (args.size() >= 2 && args[0] == "launch") {
        // Not a child we end: only what ends this one's whole tree ends the worker.
        if (!nimbrel::platform::spawn_detached({args[1], std::vector<std::string>(args.begin() + 2, args.end())}))
            return 127;
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (args.size() == 2 && args[0] == "pid") {
        std::printf("%u\n", static_cast<unsigned>(nimbrel::platform::process_id()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[1])));
        return 0;
    }
    if (args.size() == 1 && args[0] == "private-dir") {
        auto dir = nimbrel::platform::private_temp_dir();
        if (!dir) return 1;
        print(stdout, std::to_string(nimbrel::platform::process_id()) + " " + *dir);
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (args.size() == 2 && args[0] == "ticks") {
        for (int i = 0; i < 3000; ++i) {
            std::ofstream(native(args[1]), std::ios::binary | std::ios::app) << 'x';
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    std::fprintf(stderr, "nimbrel_stand_in: unknown use\n");
    return 64;
}

std::string utf8_of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Started without a window, the stand-in is given a console host of its own (Wine's, at least)
    // that counts as a user of the session's desktop while it runs. Wine's desktop process holds
    // the standard error of whichever program started it, often the real tool forwarded to, and
    // ends only when its desktop has no users left: so while our console host lived, the forwarded
    // tool's error pipe never reached its end. The stand-in writes to pipes only and needs none.
    ::FreeConsole();
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8_of(fs::path(argv[i])));
    return run(args);
}
#else
int main(int argc, char** argv) {
    (void)utf8_of;
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
