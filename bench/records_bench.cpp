// Time of writing the JSON answer of 300 probe records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/records.hpp"
#include "core/records_json.hpp"

using namespace nimbrel;

// Builds 300 records once, then times only to_json over them, 2000 times.
int main() {
    std::vector<ProbeRecord> records;
    for (int i = 0; i < 300; ++i) {
        // The paths and the error text carry non-ASCII characters, and the error also holds
        // quotes, so escaping is exercised. Every fiftieth record has an error: indexes 0, 50 …
        // 250, six in all.
        records.push_back(ProbeRecord{
            .path = "/home/user/素材/2025 夏季/clip " + std::to_string(i) + ".mp4",
            .name = "clip " + std::to_string(i) + ".mp4",
            .size = 12'345'678u + static_cast<unsigned>(i),
            .file_type = "MP4",
            .duration_sec = 12.345 + i,
            .subjects = {"summer", "contains-synthetic-performer"},
            .digital_source_type = std::nullopt,
            .marker_ids = {"synthetic-performer"},
            .category = Category::direct,
            .media_kind = MediaKind::video,
            .error = i % 50 == 0 ? std::optional<std::string>("读取失败: \"x\"") : std::nullopt,
        });
    }
    const int rounds = 2000;
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::string json = to_json(std::span<const ProbeRecord>(records));
        auto end = std::chrono::steady_clock::now();
        // Every run produces the same output, so the size of the last one is the figure reported.
        bytes = json.size();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // With 2000 sorted samples, index 1000 is taken as the median and index 1900 as the 95th
    // percentile.
    std::printf("to_json(300 ProbeRecord): %zu bytes; median %.1f us, p95 %.1f us, min %.1f us (%d rounds)\n",
                bytes, micros[rounds / 2], micros[rounds * 95 / 100], micros.front(), rounds);
}
