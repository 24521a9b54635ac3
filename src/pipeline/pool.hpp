#pragma once
// The worker pool of marking and unmarking: one or two threads take file indices from one
// atomic counter, run the per-file job, send the file's end stage and store its record in the
// file's slot. Records come back in list order whatever order the files finish in.
#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "pipeline/progress.hpp"
#include "core/records.hpp"

namespace nimbrel {

// Test seam: asked before each worker thread is started (worker 0, then 1); returning false
// makes that start fail as if the system had refused the thread.
void set_worker_start_hook(std::function<bool(std::size_t worker)> hook);

namespace pool_detail {
// Runs `routine` on `wanted` scoped threads (1 or 2) and joins them. When the second thread
// can't be started the first works through the whole list alone. The error, an abnormal end,
// describes the first worker's abnormal end, or the failure to start any thread.
Result<void> run_workers(std::size_t wanted, const std::function<void()>& routine);
}  // namespace pool_detail

// `job(path, index)` yields the record of one file; an exception escaping it becomes
// `fault_record(path)` and the worker goes on. `progress` receives the end stage of each file
// before its record is stored. Fails (an abnormal end) only when a worker ends abnormally or
// none can start.
template <class Record, class Job, class FaultRecord>
Result<std::vector<Record>> run_pool(std::span<const std::string> items, Job&& job, FaultRecord&& fault_record,
                                     const ProgressSink& progress) {
    const std::size_t count = items.size();
    std::vector<std::optional<Record>> slots(count);
    std::mutex slots_lock;
    std::atomic<std::size_t> next_index{0};

    auto worker = [&] {
        for (;;) {
            const std::size_t index = next_index.fetch_add(1);
            if (index >= count) return;
            const std::string& path = items[index];
            std::optional<Record> record;
            try {
                record.emplace(job(path, index));
            } catch (...) {
                record.emplace(fault_record(path));
            }
            progress.report(MarkProgress{.path = path, .index = index, .total = count,
                                         .stage = end_stage(record->status)});
            std::lock_guard lock(slots_lock);
            slots[index] = std::move(record);
        }
    };

    if (auto ran = pool_detail::run_workers(count < 2 ? 1 : 2, worker); !ran) {
        return std::unexpected(std::move(ran.error()));
    }
    std::vector<Record> records;
    records.reserve(count);
    for (auto& slot : slots) {
        if (slot) records.push_back(std::move(*slot));
    }
    return records;
}

}  // namespace nimbrel
