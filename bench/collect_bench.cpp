// collect_input_paths over a generated tree of 100,000 entries, side by side with
// `find DIR -type f` on the same tree, warm cache. Usage: collect_bench [DIR] (default: a
// fresh folder under /tmp, removed afterwards).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/collect.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

using namespace nimbrel;
namespace fs = std::filesystem;

namespace {

// 1,000 folders (10 top folders of 99 each, plus the tops) holding 99 files each: about 100,000
// entries in all, 200 of them media files.
void make_tree(const fs::path& root) {
    int media = 0;
    for (int top = 0; top < 10; ++top) {
        for (int sub = 0; sub < 100; ++sub) {
            fs::path folder = root / ("t" + std::to_string(top)) / ("s" + std::to_string(sub));
            fs::create_directories(folder);
            for (int f = 0; f < 99; ++f) {
                bool is_media = (sub * 99 + f) % 495 == 0 && media < 200;
                std::string name = "file" + std::to_string(f) + (is_media ? ".mp4" : ".dat");
                media += is_media;
                std::ofstream(folder / name).put('x');
            }
        }
    }
}

template <class Fn>
double elapsed_ms(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool own = argc < 2;
    fs::path root = own ? fs::temp_directory_path() / ("collect_bench_" + std::to_string(platform::process_id())) : fs::path(argv[1]);
    if (own || !fs::exists(root)) make_tree(root);

    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++entries;

    const std::vector<std::string> inputs{root.string()};
    std::size_t found = 0, find_lines = 0;
    auto run_collect = [&] {
        auto got = collect_input_paths(inputs, 100'000, {VIDEO_EXTENSIONS, IMAGE_EXTENSIONS});
        found = got ? got->size() : 0;
    };
    auto run_find = [&] {
        auto run = platform::run_captured({.program = "/usr/bin/find", .args = {root.string(), "-type", "f"}});
        find_lines = run ? static_cast<std::size_t>(std::count(run->out.begin(), run->out.end(), '\n')) : 0;
    };
    run_find();  // warm the cache
    run_collect();
    const int rounds = 15;
    // Alternate so both see the same cache and machine load.
    std::vector<double> c, f;
    for (int r = 0; r < rounds; ++r) {
        c.push_back(elapsed_ms(run_collect));
        f.push_back(elapsed_ms(run_find));
    }
    std::sort(c.begin(), c.end());
    std::sort(f.begin(), f.end());
    const double collect_ms = c[rounds / 2], find_ms = f[rounds / 2];
    std::printf("tree: %zu entries, %zu media files collected, find lists %zu files\n", entries, found, find_lines);
    std::printf("collect_input_paths median %.2f ms; find -type f median %.2f ms; ratio %.2f (%d rounds)\n",
                collect_ms, find_ms, collect_ms / find_ms, rounds);
    if (own) fs::remove_all(root);
}
