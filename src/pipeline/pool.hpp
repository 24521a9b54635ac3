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

#include "bridge.hpp"
#include "records.hpp"

namespace nimbrel {

// Takes one progress report; may be called from both workers at once.
using MarkProgressFn = std::function<void(MarkProgress)>;

// Writes the payload and hands it to the emitter as "mark-progress".
void emit_mark_progress(const AppHandle& app, const MarkProgress& progress);
// As emit_mark_progress, but a failure to deliver is dropped: the batch goes on regardless.
void report_mark_progress(const AppHandle& app, MarkProgress progress);
// report_mark_progress bound to `app`, which must outlive the batch.
MarkProgressFn mark_progress_reporter(const AppHandle& app);

// Test seam: asked before each worker thread is started (worker 0, then 1); returning false
// makes that start fail as if the system had refused the thread.
void set_worker_start_hook(std::function<bool(std::size_t worker)> hook);

namespace pool_detail {
// Runs `routine` on `wanted` scoped threads (1 or 2) and joins them. When the second thread
// can't be started the first works through the whole list alone. The error is the description
// of the first abnormal end, or of the failure to start any thread.
std::expected<void, std::string> run_workers(std::size_t wanted, const std::function<void()>& routine);
}  // namespace pool_detail

// `job(path, index)` yields the record of one file; an exception escaping it becomes
// `fault_record(path)` and the worker goes on. `progress` receives the end stage of each file
// before its record is stored. Fails only when a worker ends abnormally or none can start.
template <class Record, class Job, class FaultRecord>
std::expected<std::vector<Record>, std::string> run_pool(std::span<const std::string> items, Job&& job,
                                                         FaultRecord&& fault_record,
                                                         const MarkProgressFn& progress) {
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
            progress(MarkProgress{.path = path, .index = index, .total = count,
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
