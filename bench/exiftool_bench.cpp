// probe_files on 100 files against the same ExifTool command run directly, interleaved so both
// see the same cache and machine load. Run from the build: build/bin/exiftool_bench [rounds].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exiftool/options.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "exiftool/probe.hpp"

namespace fs = std::filesystem;
using namespace nimbrel;

namespace {

// Takes the samples by value, so sorting leaves the caller's vector untouched. For an even count
// it averages the two middle values: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall time of one call of f in seconds, read from the steady clock so that clock adjustments
// during a run cannot skew it.
template <class F>
double seconds(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True only when the command could be started and then ended with a successful status. Its
// captured output is dropped.
bool run_ok(const platform::CommandLine& command) {
    auto run = platform::run_captured(command);
    return run && run->status.success();
}

}  // namespace

int main(int argc, char** argv) {
    // There is always at least one round: a zero, negative or non-numeric argument makes atoi give
    // 0 or less, and max raises that to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // The tools are looked up in folders beside this executable, or under the current directory
    // when that cannot be found.
    const std::string bin = platform::executable_dir().value_or(".");
    const std::string exiftool = bin + "/exiftool/exiftool";
    const std::string ffmpeg = bin + "/ffmpeg/ffmpeg";

    std::string base = (fs::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so afterwards base holds the created folder's name. On
    // failure the run ends with status 1.
    if (!::mkdtemp(base.data())) return 1;
    const fs::path dir = base;
    const std::string jpeg = (dir / "seed.jpg").string(), mp4 = (dir / "seed.mp4").string();
    // Two seeds come from FFmpeg's test source: one still JPEG and one 2 s H.264 MP4. Every
    // benchmark file is a copy of one of them.
    if (!run_ok({ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=1",
                          "-frames:v", "1", jpeg}}) ||
        !run_ok({ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", mp4}})) {
        std::fprintf(stderr, "cannot make the media with %s\n", ffmpeg.c_str());
        return 1;
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        const bool video = i % 2 == 1;
        // Odd indexes become MP4 and even ones JPEG, 50 of each. Every name holds non-ASCII
        // characters and a space, so the UTF-8 filename handling is exercised.
        fs::path file = dir / ("文件 " + std::to_string(i) + (video ? ".mp4" : ".jpg"));
        fs::copy_file(video ? mp4 : jpeg, file);
        paths.push_back(file.string());
    }

    // The direct run gets the very same argument file the runner writes.
    std::string content = "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n";
    // The header lines above come first, followed by probe_args' output, one argument per line.
    for (const auto& arg : probe_args(paths)) content += arg + "\n";
    const std::string argfile = (dir / "direct-args.txt").string();
    // If the argument file cannot be written, the run ends with status 1.
    if (!platform::write_new_private_file(argfile, content)) return 1;

    // One warm-up run of each fills the page cache and Perl's module files.
    if (!probe_files(exiftool, paths)) return 1;
    run_ok({exiftool, {"-@", argfile}});

    std::vector<double> probe_times, direct_times;
    for (int r = 0; r < rounds; ++r) {
        // The checks run inside the timed lambda. A missing result, a short result or an error on
        // record 1 (the first MP4) aborts rather than recording a time.
        probe_times.push_back(seconds([&] {
            auto records = probe_files(exiftool, paths);
            if (!records || records->size() != paths.size() || (*records)[1].error) std::abort();
        }));
        // The direct run's status is not checked in the loop; only its time is kept.
        direct_times.push_back(seconds([&] { run_ok({exiftool, {"-@", argfile}}); }));
    }
    const double p = median(probe_times), d = median(direct_times);
    std::printf("files: 100 (50 JPEG, 50 MP4), rounds: %d, interleaved\n", rounds);
    std::printf("probe_files          median %.1f ms (min %.1f)\n", p * 1e3,
                *std::min_element(probe_times.begin(), probe_times.end()) * 1e3);
    std::printf("exiftool -@ direct   median %.1f ms (min %.1f)\n", d * 1e3,
                *std::min_element(direct_times.begin(), direct_times.end()) * 1e3);
    // A ratio above 1 means probe_files took longer than running ExifTool directly on the same
    // argument file.
    std::printf("ratio                %.3f (target <= 1.05)\n", p / d);
    fs::remove_all(dir);
    return 0;
}
