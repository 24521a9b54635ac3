// Marking and inspection against the tools they drive. Run from the build:
//   build/bin/marking_bench [rounds] [sections, e.g. 134]
// 1. mark_videos on 100 JPEGs, 20 MP4s and 20 MKVs: the batch's wall time against the sum of its
//    ExifTool and FFmpeg child times divided by the two workers. Child times come from this
//    program standing in for both tools (a link named exiftool or ffmpeg): it times the real
//    tool's run and appends the figure to a log.
// 2. The same 100 JPEGs marked by one direct ExifTool run.
// 3. One 1 GiB MP4 (stream copy): mark_videos against `exiftool <marks> -o` run directly, against
//    the same followed by `sync` of its output (both sides then put the file on the disk), and
//    against cp.
// 4. inspect_files on 50 files against the same ExifTool command run directly.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/handler.hpp"
#include "exiftool/options.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

// The process environment, handed unchanged to the spawned tool so that it also sees the
// NIMBREL_BENCH_* variables.
extern char** environ;

namespace fs = std::filesystem;
using namespace nimbrel;

namespace {

// Seconds on the steady clock counted from its own epoch; only the difference of two readings
// means anything.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double seconds(F&& f) {
    double start = now_seconds();
    f();
    return now_seconds() - start;
}

// Sorts a copy of the samples and averages the two middle ones for an even count: e.g. {1, 2, 3,
// 4} gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Stand-in mode: run the real tool with our arguments and standard streams, log its wall time.
int stand_in(const std::string& tool, int argc, char** argv) {
    // The name this program was started under decides which real binary runs. The real paths and
    // the log path come from the environment, which main sets before any command is invoked.
    const char* real = std::getenv(tool == "exiftool" ? "NIMBREL_BENCH_EXIFTOOL" : "NIMBREL_BENCH_FFMPEG");
    const char* log = std::getenv("NIMBREL_BENCH_LOG");
    if (!real || !log) return 127;
    // argv[0] becomes the real tool's path; the remaining arguments pass through unchanged.
    std::vector<char*> args{const_cast<char*>(real)};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    double start = now_seconds();
    pid_t pid = 0;
    // With no file actions or attributes, the child inherits this process's standard streams, so
    // the caller's pipes reach the real tool directly.
    if (posix_spawn(&pid, real, nullptr, nullptr, args.data(), environ) != 0) return 127;
    int status = 0;
    // waitpid is retried until it succeeds, so an interrupted wait does not lose the child's
    // status.
    while (waitpid(pid, &status, 0) < 0) {
    }
    double elapsed = now_seconds() - start;
    // Each run logs one "tool seconds" line, which read_log parses back.
    std::string line = tool + " " + std::to_string(elapsed) + "\n";
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    // The real tool's exit code is passed back. A tool that did not exit normally, for example one
    // killed by a signal, is reported as 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Logged seconds and run counts per tool for one batch.
struct Sums {
    double exiftool = 0, ffmpeg = 0;
    int exiftool_runs = 0, ffmpeg_runs = 0;
};

// A missing log gives all zeros. Any tool name other than exiftool counts as ffmpeg. Reading stops
// at the first line that is not a word followed by a number.
Sums read_log(const std::string& log) {
    Sums sums;
    std::ifstream in(log);
    std::string tool;
    double t = 0;
    while (in >> tool >> t) {
        if (tool == "exiftool") sums.exiftool += t, ++sums.exiftool_runs;
        else sums.ffmpeg += t, ++sums.ffmpeg_runs;
    }
    return sums;
}

// Outlives the responder, which the command's task destroys right after answering.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the command answers. Then it holds whether the command resolved, plus the JSON
    // or the rejection message.
    std::optional<std::pair<bool, std::string>> answer;
};

// A responder that hands the command's answer to the thread blocked in call() through a shared
// AnswerSlot.
class SlotResponder : public Responder {
public:
    // The slot's ownership is shared, so it stays alive for call() after the command destroys this
    // responder.
    explicit SlotResponder(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    void resolve(std::string json) override { put(true, std::move(json)); }
    void reject(std::string message) override { put(false, std::move(message)); }

private:
    // The answer is stored under the mutex before notifying, so a waiter that checks it under the
    // same mutex cannot miss it.
    void put(bool ok, std::string text) {
        std::lock_guard lock(slot_->mutex);
        slot_->answer.emplace(ok, std::move(text));
        slot_->done.notify_all();
    }
    std::shared_ptr<AnswerSlot> slot_;
};

// Progress events are dropped; only the final answers matter to these measurements.
class NullEmitter : public EventEmitter {
public:
    void emit(std::string_view, std::string) override {}
};

// Sends the command through the real invoke handler, then blocks until the responder is called and
// returns the resolved JSON. A rejection prints its message and aborts.
std::string call(const AppHandle& app, std::string_view command, const nlohmann::json& args) {
    auto slot = std::make_shared<AnswerSlot>();
    // A true return from handle_invoke is treated as a failure and aborts the benchmark.
    if (handle_invoke(app, command, args.dump(), std::make_unique<SlotResponder>(slot))) std::abort();
    std::unique_lock lock(slot->mutex);
    // The predicate covers spurious wake-ups and also an answer that was stored before this wait
    // began.
    slot->done.wait(lock, [&] { return slot->answer.has_value(); });
    // The pair is copied out while the lock is still held.
    auto [ok, text] = *slot->answer;
    if (!ok) {
        std::fprintf(stderr, "%.*s rejected: %s\n", int(command.size()), command.data(), text.c_str());
        std::abort();
    }
    return text;
}

// Like run_ok in the other benchmarks, but it also prints the tool's stderr when the tool reports
// failure.
bool run_ok(const platform::CommandLine& command) {
    auto run = platform::run_captured(command);
    if (run && !run->status.success()) std::fprintf(stderr, "%s failed: %s\n", command.program.c_str(), run->err.c_str());
    return run && run->status.success();
}

// Recreates the folder, so earlier copies and any outputs written next to them are gone. Each
// round then starts from n identical files named f0.ext, f1.ext and so on.
std::vector<std::string> copies(const fs::path& folder, const std::string& seed, const std::string& ext, int n) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        fs::path file = folder / ("f" + std::to_string(i) + "." + ext);
        fs::copy_file(seed, file);
        paths.push_back(file.string());
    }
    return paths;
}

// Expects a JSON array with one entry per input, each entry with status "success". Anything else
// aborts.
void check_marked(const std::string& answer, std::size_t count) {
    auto results = nlohmann::json::parse(answer);
    if (results.size() != count) std::abort();
    for (const auto& r : results)
        if (r["status"] != "success") {
            std::fprintf(stderr, "mark failed: %s\n", r.dump().c_str());
            std::abort();
        }
}

// Writes an ExifTool argument file: the UTF-8 filename and large-file header, then one argument
// per line. Any file of the same name from an earlier round is removed first.
std::string argfile(const fs::path& dir, const std::string& name, const std::vector<std::string>& args) {
    std::string content = "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n";
    for (const auto& a : args) content += a + "\n";
    std::string path = (dir / name).string();
    fs::remove(path);
    if (!platform::write_new_private_file(path, content)) std::abort();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self_name = fs::path(argv[0]).filename().string();
    if (self_name == "exiftool" || self_name == "ffmpeg") return stand_in(self_name, argc, argv);

    // Line-buffered stdout, so each result line appears as soon as it is printed, even when output
    // goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A section runs when its digit appears anywhere in the string: "134" runs 1, 3 and 4 and
    // skips 2.
    const std::string sections = argc > 2 ? argv[2] : "1234";
    auto wanted = [&](char section) { return sections.find(section) != std::string::npos; };
    const std::string bin = platform::executable_dir().value_or(".");
    const std::string exiftool = bin + "/exiftool/exiftool";
    const std::string ffmpeg = bin + "/ffmpeg/ffmpeg";
    // The absolute path of this executable, read from /proc, so the links below resolve wherever
    // the timed folder is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::string base = (fs::temp_directory_path() / "nimbrel-mark-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) return 1;
    const fs::path dir = base;
    const std::string jpeg = (dir / "seed.jpg").string(), mp4 = (dir / "seed.mp4").string(),
                      mkv = (dir / "seed.mkv").string();
    // Third seed: the MP4's streams copied unchanged into Matroska.
    if (!run_ok({ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v",
                          "1", jpeg}}) ||
        !run_ok({ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", mp4}}) ||
        !run_ok({ffmpeg, {"-nostdin", "-v", "error", "-i", mp4, "-c", "copy", mkv}}))
        return 1;

    // Resource folder whose tools are this program standing in for the real ones.
    const fs::path timed = dir / "timed";
    fs::create_directories(timed / "exiftool");
    fs::create_directories(timed / "ffmpeg");
    fs::create_symlink(self, timed / "exiftool" / "exiftool");
    fs::create_symlink(self, timed / "ffmpeg" / "ffmpeg");
    const std::string log = (dir / "children.log").string();
    ::setenv("NIMBREL_BENCH_EXIFTOOL", exiftool.c_str(), 1);
    ::setenv("NIMBREL_BENCH_FFMPEG", ffmpeg.c_str(), 1);
    ::setenv("NIMBREL_BENCH_LOG", log.c_str(), 1);

    NullEmitter emitter;
    AppHandle timed_app{.resource_dir = timed.string(), .version = "0.3.0", .emitter = &emitter};
    AppHandle app{.resource_dir = bin, .version = "0.3.0", .emitter = &emitter};

    // What the stand-in itself adds to each run (its own start-up), to take out of the figures.
    std::vector<double> wrapped, plain;
    for (int i = 0; i < 10; ++i) {
        wrapped.push_back(seconds([&] { run_ok({(timed / "exiftool" / "exiftool").string(), {"-ver"}}); }));
        plain.push_back(seconds([&] { run_ok({exiftool, {"-ver"}}); }));
    }
    // Clears the lines that these calibration runs logged.
    fs::remove(log);
    const double stand_in_cost = std::max(0.0, median(wrapped) - median(plain));

    std::printf("rounds: %d (medians); stand-in start-up %.2f ms a run, taken out in \"net\"\n", rounds,
                stand_in_cost * 1e3);
    if (wanted('1')) std::printf("\n1. mark_videos, wall time against child time / 2 workers\n");
    struct Set {
        const char* label;
        const std::string* seed;
        const char* ext;
        int count;
    } sets[] = {{"100 JPEG", &jpeg, "jpg", 100}, {"20 MP4", &mp4, "mp4", 20}, {"20 MKV (remux)", &mkv, "mkv", 20}};
    double jpeg_batch = 0;
    for (const auto& set : sets) {
        if (!wanted('1')) break;
        std::vector<double> walls, overheads, net;
        Sums last;
        for (int r = 0; r < rounds; ++r) {
            // Fresh copies each round, so every batch marks files that have not been marked yet.
            auto paths = copies(dir / "batch", *set.seed, set.ext, set.count);
            // Starts from an empty log, so read_log sees only this batch's child runs.
            fs::remove(log);
            std::string answer;
            double wall = seconds([&] { answer = call(timed_app, "mark_videos", {{"paths", paths}}); });
            check_marked(answer, paths.size());
            last = read_log(log);
            // Child time is spread over two workers. For example, 800 ms of ExifTool plus 200 ms
            // of FFmpeg gives 500 ms, and a 550 ms wall time then gives an overhead of 550 / 500 −
            // 1 = +10 %.
            double children = (last.exiftool + last.ffmpeg) / 2;
            walls.push_back(wall);
            overheads.push_back(wall / children - 1);
            const int runs = last.exiftool_runs + last.ffmpeg_runs;
            net.push_back((wall - runs * stand_in_cost / 2) / children - 1);
        }
        // Kept for section 2's printout; it stays 0 when section 1 is skipped.
        if (set.count == 100) jpeg_batch = median(walls);
        std::printf("  %-15s wall %7.1f ms; exiftool %d runs %7.1f ms, ffmpeg %d runs %6.1f ms; overhead %+.1f %%, "
                    "net %+.1f %% (target <= 5 %%)\n",
                    set.label, median(walls) * 1e3, last.exiftool_runs, last.exiftool * 1e3, last.ffmpeg_runs,
                    last.ffmpeg * 1e3, median(overheads) * 100, median(net) * 100);
    }

    if (wanted('2')) {
        std::printf("\n2. the same 100 JPEGs marked by one direct ExifTool run\n");
        // mark_videos itself, untimed tools, for a fair ratio.
        std::vector<double> ours, direct;
        // The same single mark that the commands apply, turned into ExifTool arguments once for
        // all rounds.
        std::vector<std::string> marks = mark_args(std::vector<std::string>{"contains-synthetic-performer"}, std::nullopt);
        for (int r = 0; r < rounds; ++r) {
            auto paths = copies(dir / "batch", jpeg, "jpg", 100);
            ours.push_back(seconds([&] { check_marked(call(app, "mark_videos", {{"paths", paths}}), 100); }));
            paths = copies(dir / "batch", jpeg, "jpg", 100);
            std::vector<std::string> args = marks;
            // ExifTool's %d%f_direct.%e writes each output as a new file next to its source, with
            // _direct added to its name.
            args.insert(args.end(), {"-o", "%d%f_direct.%e"});
            args.insert(args.end(), paths.begin(), paths.end());
            std::string file = argfile(dir, "direct-mark.txt", args);
            // One ExifTool process handles all 100 files. Its status is only printed when it
            // fails.
            direct.push_back(seconds([&] { run_ok({exiftool, {"-@", file}}); }));
        }
        std::printf("  mark_videos %7.1f ms, one exiftool run %7.1f ms, ratio %.1f (timed-tool batch: %.1f ms)\n",
                    median(ours) * 1e3, median(direct) * 1e3, median(ours) / median(direct), jpeg_batch * 1e3);
    }

    if (wanted('3')) {
        std::printf("\n3. one 1 GiB MP4 made with stream copy\n");
        const fs::path big_dir = dir / "big";
        fs::create_directories(big_dir);
        const std::string chunk = (dir / "chunk.mp4").string();
        // A high-rate clip, looped by stream copy to 1 GiB.
        run_ok({ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10",
                         "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", chunk}});
        const auto chunk_size = fs::file_size(chunk);
        // The loop count to reach about 1 GiB, e.g. 3 for a 300 MiB chunk. The -fs limit below
        // stops the output at 1 GiB.
        const int loops = int((1ull << 30) / chunk_size);
        const std::string big = (big_dir / "big.mp4").string();
        run_ok({ffmpeg, {"-nostdin", "-v", "error", "-stream_loop", std::to_string(loops), "-i", chunk, "-c", "copy",
                         "-fs", std::to_string(1ull << 30), big}});
        std::vector<double> ours, direct, synced, copy;
        std::vector<std::string> marks = mark_args(std::vector<std::string>{"contains-synthetic-performer"}, std::nullopt);
        const std::string out_direct = (big_dir / "direct.mp4").string(), out_cp = (big_dir / "cp.mp4").string();
        // Each timed step starts with no dirty pages of the step before it still being written.
        auto settle = [] { run_ok({"/bin/sync", {}}); };
        for (int r = 0; r < rounds; ++r) {
            // Removes the previous round's big_marked.mp4 before the next mark_videos call.
            fs::remove(big_dir / "big_marked.mp4");
            settle();
            ours.push_back(seconds([&] { check_marked(call(app, "mark_videos", {{"paths", {big}}}), 1); }));
            fs::remove(out_direct);
            std::vector<std::string> args = marks;
            args.insert(args.end(), {"-o", out_direct, big});
            std::string file = argfile(dir, "direct-big.txt", args);
            settle();
            direct.push_back(seconds([&] { run_ok({exiftool, {"-@", file}}); }));
            fs::remove(out_direct);
            settle();
            synced.push_back(seconds([&] {
                run_ok({exiftool, {"-@", file}});
                // Given a file, sync flushes that file, so this figure includes putting the direct
                // output on the disk.
                run_ok({"/bin/sync", {out_direct}});
            }));
            fs::remove(out_cp);
            settle();
            // cp gives a baseline: the time to write the same bytes with no metadata work at all.
            copy.push_back(seconds([&] { run_ok({"/bin/cp", {big, out_cp}}); }));
        }
        std::printf("  size %.0f MiB; mark_videos %7.1f ms, exiftool -o %7.1f ms (ratio %.3f, target <= 1.15), "
                    "exiftool -o + sync of it %7.1f ms (ratio %.3f), cp %7.1f ms (ratio %.2f)\n",
                    fs::file_size(big) / 1048576.0, median(ours) * 1e3, median(direct) * 1e3,
                    median(ours) / median(direct), median(synced) * 1e3, median(ours) / median(synced),
                    median(copy) * 1e3, median(ours) / median(copy));
        fs::remove_all(big_dir);
    }

    if (wanted('4')) {
        std::printf("\n4. inspect_files on 50 files against the same ExifTool command run directly\n");
        // 25 JPEG and 25 MP4 copies, 50 paths in all. They sit in separate folders because
        // copies() clears its folder and reuses the same f0, f1 … names.
        std::vector<std::string> paths = copies(dir / "inspect", jpeg, "jpg", 25);
        auto videos = copies(dir / "inspect-v", mp4, "mp4", 25);
        paths.insert(paths.end(), videos.begin(), videos.end());
        // ExifTool's JSON output, with family 1 group names and duplicate tags kept.
        std::vector<std::string> args{"-j", "-G1", "-a"};
        args.insert(args.end(), paths.begin(), paths.end());
        std::string file = argfile(dir, "direct-inspect.txt", args);
        // One untimed run of each first, to warm the caches.
        call(app, "inspect_files", {{"paths", paths}});
        run_ok({exiftool, {"-@", file}});
        std::vector<double> ours, direct;
        // At least ten rounds here, whatever rounds says.
        for (int r = 0; r < std::max(rounds, 10); ++r) {
            ours.push_back(seconds([&] { call(app, "inspect_files", {{"paths", paths}}); }));
            direct.push_back(seconds([&] { run_ok({exiftool, {"-@", file}}); }));
        }
        std::printf("  inspect_files %6.1f ms, exiftool direct %6.1f ms, ratio %.3f (target <= 1.05)\n",
                    median(ours) * 1e3, median(direct) * 1e3, median(ours) / median(direct));
    }
    fs::remove_all(dir);
    return 0;
}
