#include "support/fake_exiftool.hpp"

#include <chrono>
#include <thread>

#include "platform/path.hpp"
#include "support/support.hpp"

namespace nimbrel::test {

namespace {

// Makes calls/ before any run can happen, since runs record there; overwrite_existing lets a
// folder be placed again with a new configuration.
std::string place(const fs::path& folder, const std::string& stem, const std::string& config) {
    fs::create_directories(folder / "calls");
    fs::path program = folder / native_path(platform::executable_name(stem));
    fs::copy_file(native_path(stand_in_path()), program, fs::copy_options::overwrite_existing);
    write_bytes(path_text(folder / "stand-in.txt"), config);
    return path_text(program);
}

}  // namespace

std::string place_fake_tool(const fs::path& folder, const std::string& stem, const FakeRun& run) {
    fs::create_directories(folder);
    write_bytes(path_text(folder / "stdout"), run.out);
    write_bytes(path_text(folder / "stderr"), run.err);
    // For exit_code 2 and wait_for "go" the configuration reads "exit=2\nwait=go\n"; killed adds
    // "killed=1".
    std::string config = "exit=" + std::to_string(run.exit_code) + "\n";
    if (!run.wait_for.empty()) config += "wait=" + run.wait_for + "\n";
    if (run.killed) config += "killed=1\n";
    return place(folder, stem, config);
}

std::string place_forwarding_tool(const fs::path& folder, const std::string& stem, const std::string& program,
                                  const Afterwards& then) {
    std::string config = "forward=" + program + "\n";
    // then_stderr and then_when are written only when `then.err` is non-empty, so a `when` given
    // alone is dropped.
    if (!then.err.empty()) {
        fs::create_directories(folder);
        write_bytes(path_text(folder / "then_stderr"), then.err);
        if (!then.when.empty()) config += "then_when=" + then.when + "\n";
    }
    return place(folder, stem, config);
}

std::vector<FakeCall> fake_calls(const fs::path& folder) {
    std::vector<FakeCall> out;
    // directory_iterator throws when calls/ is missing, and the entries come in no set order.
    for (const auto& entry : fs::directory_iterator(folder / "calls")) {
        if (entry.path().extension() != ".argv") continue;
        FakeCall call;
        std::string argv = read_bytes(path_text(entry.path()));
        std::size_t begin = 0;
        // Each line of the .argv file is one argument, so "-j\nphoto.jpg\n" yields {"-j",
        // "photo.jpg"}.
        while (begin < argv.size()) {
            std::size_t end = argv.find('\n', begin);
            call.argv.push_back(argv.substr(begin, end - begin));
            begin = end + 1;
        }
        auto args = entry.path();
        args.replace_extension(".args");
        if (fs::exists(args)) call.argument_file = read_bytes(path_text(args));
        // The file's stem is the run's process id; std::stoull throws on a stem that is not a
        // number.
        call.pid = std::stoull(entry.path().stem().string());
        out.push_back(std::move(call));
    }
    return out;
}

std::uint64_t recorded_run_pid(const fs::path& folder) {
    // 1000 tries 10 ms apart is about 10 s; with several runs, the first in directory order is
    // returned.
    for (int i = 0; i < 1000; ++i) {
        if (auto calls = fake_calls(folder); !calls.empty()) return calls.front().pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// dir_ is declared before path_, so it is set before place_fake_tool reads it here.
FakeExifTool::FakeExifTool(const fs::path& dir, const FakeRun& run)
    : dir_(dir / "fake-exiftool"), path_(place_fake_tool(dir_, "exiftool", run)) {}

std::vector<FakeCall> FakeExifTool::calls() const { return fake_calls(dir_); }

}  // namespace nimbrel::test
