// Transcode benchmarks (plain main; run by hand, never by the tests):
//   1. one 30 s 720p clip through transcode_videos against the same FFmpeg command run
//      directly, alternating, median of the runs; target ratio <= 1.02;
//   2. cancellation latency: from cancel_transcode to FFmpeg reaped and its working file gone;
//      target <= 1 s.
// Usage: transcode_bench [runs=3]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/bridge.hpp"
#include "commands/handler.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "transcode/encode.hpp"
#include "transcode/flags.hpp"

using namespace nimbrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Passes the command's answer to a promise. A rejection arrives as text beginning "rejected: ", so
// the caller gets a string either way.
class KeepResponder final : public Responder {
public:
    explicit KeepResponder(std::promise<std::string>& done) : done_(done) {}
    void resolve(std::string json) override { done_.set_value(std::move(json)); }
    void reject(std::string message) override { done_.set_value("rejected: " + message); }

private:
    // Held by reference: the promise must outlive the command's answer, and the caller's blocking
    // get keeps it alive that long.
    std::promise<std::string>& done_;
};

// Calls `on_encoding` once, at the first encoding event with a percent above 0.
class Emitter final : public EventEmitter {
public:
    std::function<void()> on_encoding;
    // Matches the raw JSON text of the payload: it must contain the encoding stage and neither a
    // 0.0 nor a null percent. std::exchange clears the callback before calling it, so it fires
    // once even if more events follow.
    void emit(std::string_view, std::string payload) override {
        if (on_encoding && payload.find("\"stage\":\"encoding\"") != std::string::npos &&
            payload.find("\"percent\":0.0") == std::string::npos &&
            payload.find("\"percent\":null") == std::string::npos)
            std::exchange(on_encoding, nullptr)();
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds used by reaped children so far: steadier than wall time on a busy machine.
double children_cpu() {
    // getrusage covers only children that have already been waited for, so the difference taken
    // around a run counts that run's FFmpeg after it has been reaped.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto sec = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes the upper middle element for an even count, without averaging.
    return v[v.size() / 2];
}

// True while a child of this process runs FFmpeg.
bool ffmpeg_child_alive() {
    // Reads the first four fields of each /proc/<pid>/stat: pid, (name), state and parent pid.
    // Entries that are not processes have no such file, fail to parse and are skipped.
    std::string me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        if (!(stat >> pid >> comm >> state >> ppid)) continue;
        // A zombie, exited but not yet reaped, is not counted as alive.
        if (ppid == me && comm == "(ffmpeg)" && state != "Z") return true;
    }
    return false;
}

// Blocks on the future until the responder answers. Nothing about the answer is checked here.
std::string run_command(const AppHandle& app, const std::string& args) {
    std::promise<std::string> done;
    auto answer = done.get_future();
    handle_invoke(app, "transcode_videos", args, std::make_unique<KeepResponder>(done));
    return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    std::string resources = platform::executable_dir().value_or(".");
    std::string ffmpeg = resources + "/ffmpeg/ffmpeg";
    std::string tmp = (fs::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
    if (!::mkdtemp(tmp.data())) return 1;
    std::string clip = tmp + "/clip.mp4";

    std::printf("making a 30 s 1280x720 H.264 clip...\n");
    auto made = platform::run_captured({ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "testsrc2=size=1280x720:rate=30:duration=30", "-f", "lavfi",
                                                 "-i", "sine=frequency=440:duration=30", "-c:v", "libx264",
                                                 "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                 "-shortest", clip}});
    if (!made || !made->status.success()) return 1;

    Emitter emitter;
    AppHandle app{.resource_dir = resources, .version = "bench", .emitter = &emitter};
    // The same codec and speed as the direct run that uses settings below.
    const std::string args = "{\"paths\":[\"" + clip + "\"],\"options\":{\"targetCodec\":\"h265\",\"speed\":\"fast\"}}";
    // Dereferenced without a check, so these settings must be accepted.
    auto settings = *encode_settings("h265", std::nullopt, "fast");

    std::vector<double> direct, through, direct_cpu, through_cpu;
    for (int i = 0; i < runs; ++i) {
        double cpu = children_cpu();
        auto start = Clock::now();
        auto run = platform::run_captured(
            {ffmpeg, encode_arguments(clip, tmp + "/direct.mp4", settings, AudioMode::copy)});
        direct.push_back(seconds_since(start));
        direct_cpu.push_back(children_cpu() - cpu);
        // Read right after the direct run, so the transcode_videos figure covers only its own
        // children.
        cpu = children_cpu();
        if (!run || !run->status.success()) return 1;
        fs::remove(tmp + "/direct.mp4");

        start = Clock::now();
        std::string answer = run_command(app, args);
        through.push_back(seconds_since(start));
        through_cpu.push_back(children_cpu() - cpu);
        if (answer.find("\"status\":\"success\"") == std::string::npos) {
            std::printf("transcode failed: %s\n", answer.c_str());
            return 1;
        }
        // Removes the command's output next to the clip before the next round.
        fs::remove(tmp + "/clip_h265.mp4");
        std::printf("run %d: direct %.3f s (cpu %.2f s), transcode_videos %.3f s (cpu %.2f s)\n", i + 1,
                    direct.back(), direct_cpu.back(), through.back(), through_cpu.back());
    }
    std::printf("median wall: direct %.3f s, transcode_videos %.3f s, ratio %.4f (target <= 1.02)\n",
                median(direct), median(through), median(through) / median(direct));
    std::printf("median child cpu: direct %.2f s, transcode_videos %.2f s, ratio %.4f\n", median(direct_cpu),
                median(through_cpu), median(through_cpu) / median(direct_cpu));

    std::vector<double> latency;
    // The path checked for the working file: the source's stem, then nbtmp-t, this process id, -0
    // and the extension.
    std::string working = tmp + "/clip.nbtmp-t" + std::to_string(::getpid()) + "-0.mp4";
    for (int i = 0; i < std::max(runs, 5); ++i) {
        std::promise<void> encoding;
        emitter.on_encoding = [&] { encoding.set_value(); };
        // The batch runs on its own thread while this thread waits for the first non-zero encoding
        // progress.
        std::thread batch([&] { run_command(app, args); });
        encoding.get_future().wait();
        // Asked from this thread, as the event loop would, at varying points between two of
        // FFmpeg's progress blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 97 * i % 500));
        auto t0 = Clock::now();
        request_transcode_cancel();
        // Polled from here: the batch thread itself is what is being timed.
        while (ffmpeg_child_alive() || fs::exists(working)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        latency.push_back(seconds_since(t0));
        batch.join();
    }
    std::printf("cancel latency: median %.3f s, max %.3f s over %zu runs (target <= 1 s)\n", median(latency),
                *std::max_element(latency.begin(), latency.end()), latency.size());
    fs::remove_all(tmp);
    return 0;
}
