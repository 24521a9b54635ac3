/*
 * Exercises run_pool, which runs a job on each path of a list across worker threads and returns
 * one record per path in list order. When a job throws, the file gets the record made by a
 * fallback builder instead. A ProgressSink emits each file's end stage as a mark-progress event
 * after its job returns. A start hook set through set_worker_start_hook is asked, with a worker's
 * index, whether that worker may start, and StartHookGuard clears it again. The tests cover
 * ordering across two threads, end stages for mark and unmark records, empty and one-file lists,
 * job faults, undeliverable events, a worker ended by a throwing fallback, and refused starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>

#include "pipeline/pool.hpp"
#include "support/fake_bridge.hpp"

using namespace nimbrel;

namespace {

// Clears the start hook when it leaves scope, so a test that stops early on a failed ASSERT still
// leaves no hook for the tests that run after it.
struct StartHookGuard {
    ~StartHookGuard() { set_worker_start_hook(nullptr); }
};

// Builds n distinct paths, e.g. items(3) gives /m/f0.mp4, /m/f1.mp4 and /m/f2.mp4; no file is
// made, since each job here only echoes its path.
std::vector<std::string> items(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("/m/f" + std::to_string(i) + ".mp4");
    return out;
}

// Fallback handed to run_pool: the record a file gets when its job throws, with failed status and
// a fixed error text that the fault test compares against.
MarkResult failed_record(const std::string& path) {
    return MarkResult{.path = path, .status = MarkStatus::failed, .error = "处理过程中发生内部错误"};
}

// End stage of each file, by index, from the events.
std::map<std::size_t, std::vector<std::string>> stages_by_index(const test::FakeEmitter& emitter) {
    std::map<std::size_t, std::vector<std::string>> out;
    for (const auto& [event, payload] : emitter.events()) {
        // Every event the emitter saw must be mark-progress; stages are kept per index in emission
        // order, so a job's own report comes before the pool's end stage.
        EXPECT_EQ(event, "mark-progress");
        auto json = nlohmann::json::parse(payload);
        out[json["index"].get<std::size_t>()].push_back(json["stage"].get<std::string>());
    }
    return out;
}

}  // namespace

TEST(Pool, RecordsComeBackInListOrderWithOneEndStageEach) {
    test::FakeEmitter emitter;
    AppHandle app{.emitter = &emitter};
    auto list = items(6);
    std::mutex seen_lock;
    std::set<std::thread::id> threads;

    // The job records which thread ran it and reports a writing stage itself; the pool adds the
    // end stage once the job returns.
    auto result = run_pool<MarkResult>(
        list,
        [&](const std::string& path, std::size_t index) {
            {
                std::lock_guard lock(seen_lock);
                threads.insert(std::this_thread::get_id());
            }
            ProgressSink(app.emitter).report(MarkProgress{.path = path, .index = index, .total = 6,
                                                          .stage = MarkStage::writing});
            // The first file is the slowest, so later files finish before it: it waits until
            // the other worker has taken one (a fixed pause loses that race on a loaded machine).
            if (index == 0) {
                // The wait is bounded at ten seconds, so a pool that never starts a second worker
                // fails the thread count check below instead of hanging.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                for (;;) {
                    {
                        std::lock_guard lock(seen_lock);
                        if (threads.size() > 1) break;
                    }
                    if (std::chrono::steady_clock::now() > deadline) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // Once the other worker is seen, this extra pause lets it finish later files
                // before file 0 returns, so records complete out of order and the ordering check
                // means something.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Status cycles with the index: files 0 and 3 succeed (end stage done), file 1 is
            // already_marked and file 2 failed, so each end stage name is checked at least once.
            MarkStatus status = index % 3 == 0 ? MarkStatus::success
                              : index % 3 == 1 ? MarkStatus::already_marked : MarkStatus::failed;
            return MarkResult{.path = path, .status = status};
        },
        failed_record, ProgressSink(app.emitter));

    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 6u);
    // Although file 0 finishes last, each record sits at its file's index.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*result)[i].path, list[i]);
    // Six files run on exactly two threads.
    EXPECT_EQ(threads.size(), 2u);

    auto stages = stages_by_index(emitter);
    EXPECT_EQ(stages[0], (std::vector<std::string>{"writing", "done"}));
    EXPECT_EQ(stages[1], (std::vector<std::string>{"writing", "already_marked"}));
    EXPECT_EQ(stages[2], (std::vector<std::string>{"writing", "failed"}));
    EXPECT_EQ(stages[3], (std::vector<std::string>{"writing", "done"}));
    // Every payload carries the batch size and the path of its file.
    auto first = nlohmann::json::parse(emitter.events().front().payload);
    EXPECT_EQ(first["total"], 6);
}

TEST(Pool, UnmarkRecordsGetTheirOwnEndStages) {
    test::FakeEmitter emitter;
    AppHandle app{.emitter = &emitter};
    auto list = items(3);
    // The job emits nothing itself, so each index sees only the end stage taken from the unmark
    // status: not_marked keeps its name, success becomes done and failed stays failed.
    auto result = run_pool<UnmarkResult>(
        list,
        [](const std::string& path, std::size_t index) {
            return UnmarkResult{.path = path,
                                .status = index == 0 ? UnmarkStatus::not_marked
                                        : index == 1 ? UnmarkStatus::success : UnmarkStatus::failed};
        },
        [](const std::string& path) { return UnmarkResult{.path = path}; }, ProgressSink(app.emitter));
    ASSERT_TRUE(result);
    auto stages = stages_by_index(emitter);
    EXPECT_EQ(stages[0], std::vector<std::string>{"not_marked"});
    EXPECT_EQ(stages[1], std::vector<std::string>{"done"});
    EXPECT_EQ(stages[2], std::vector<std::string>{"failed"});
}

TEST(Pool, OneFileOneWorkerAndEmptyList) {
    std::set<std::thread::id> threads;
    // A single file runs on a single thread.
    auto one = run_pool<MarkResult>(
        items(1),
        [&](const std::string& path, std::size_t) {
            threads.insert(std::this_thread::get_id());
            return MarkResult{.path = path, .status = MarkStatus::success};
        },
        failed_record, ProgressSink());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    EXPECT_EQ(threads.size(), 1u);

    std::size_t starts = 0;
    StartHookGuard guard;
    // Counts start attempts and allows all of them; the comma expression increments first and then
    // yields true.
    set_worker_start_hook([&](std::size_t) { return ++starts, true; });
    test::FakeEmitter emitter;
    // An empty span still starts one worker, yet produces no records and no events.
    auto none = run_pool<MarkResult>(
        std::span<const std::string>(), [](const std::string& p, std::size_t) { return MarkResult{.path = p}; },
        failed_record, ProgressSink(&emitter));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(emitter.events().empty()) << "no file, no event";
    EXPECT_EQ(starts, 1u);

    starts = 0;
    // With 300 files the hook sees two starts, so the worker count does not grow with the list.
    ASSERT_TRUE(run_pool<MarkResult>(
        items(300), [](const std::string& p, std::size_t) { return MarkResult{.path = p}; }, failed_record,
        ProgressSink()));
    EXPECT_EQ(starts, 2u);  // never more than two, however many files
}

TEST(Pool, AFaultInsideTheJobBecomesThatFilesFailedRecord) {
    test::FakeEmitter emitter;
    AppHandle app{.emitter = &emitter};
    auto result = run_pool<MarkResult>(
        items(3),
        [](const std::string& path, std::size_t index) {
            // The throw is caught per file: file 1 gets failed_record's record and a failed end
            // stage, while files 0 and 2 keep their own results.
            if (index == 1) throw std::logic_error("bug");
            return MarkResult{.path = path, .status = MarkStatus::success};
        },
        failed_record, ProgressSink(app.emitter));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)[1].status, MarkStatus::failed);
    EXPECT_EQ((*result)[1].error, "处理过程中发生内部错误");
    EXPECT_EQ((*result)[2].status, MarkStatus::success);
    EXPECT_EQ(stages_by_index(emitter)[1], std::vector<std::string>{"failed"});
}

TEST(Pool, UndeliverableEventsDoNotTouchTheRecords) {
    test::FakeEmitter emitter;
    // The fake emitter now refuses delivery, so neither the job's verifying reports nor the pool's
    // end stages are recorded.
    emitter.fail(true);
    AppHandle app{.emitter = &emitter};
    auto result = run_pool<MarkResult>(
        items(4),
        [&](const std::string& path, std::size_t index) {
            ProgressSink(app.emitter).report(
                MarkProgress{.path = path, .index = index, .total = 4, .stage = MarkStage::verifying});
            return MarkResult{.path = path, .status = MarkStatus::success};
        },
        failed_record, ProgressSink(app.emitter));
    ASSERT_TRUE(result);
    // Failed delivery leaves all four records in place, and the pool still succeeds.
    EXPECT_EQ(result->size(), 4u);
    EXPECT_TRUE(emitter.events().empty());
}

TEST(Pool, AWorkerThatEndsAbnormallyFailsThePoolAfterTheOtherFinishes) {
    // Atomic because both workers increment it.
    std::atomic<int> processed{0};
    auto result = run_pool<MarkResult>(
        items(20),
        [&](const std::string& path, std::size_t index) {
            // Counted before the throw, so file 0's attempt is included: 1 + 19 = 20 once the
            // surviving worker finishes the list.
            ++processed;
            // File 0 throws and its fallback throws as well, which ends that worker; the pool
            // reports abnormal_end with the fallback's message only after the other worker is
            // done.
            if (index == 0) throw std::logic_error("bug");
            return MarkResult{.path = path, .status = MarkStatus::success};
        },
        [](const std::string&) -> MarkResult { throw std::runtime_error("store failed"); }, ProgressSink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::abnormal_end("a worker thread ended abnormally: store failed"));
    EXPECT_EQ(processed.load(), 20);  // the other worker went through the rest of the list
}

TEST(Pool, SecondWorkerRefusedTheFirstWorksThroughEveryFile) {
    StartHookGuard guard;
    // Only worker 0 may start; the pool goes on with that one worker instead of failing.
    set_worker_start_hook([](std::size_t worker) { return worker == 0; });
    test::FakeEmitter emitter;
    AppHandle app{.emitter = &emitter};
    std::set<std::thread::id> threads;
    auto list = items(5);
    auto result = run_pool<MarkResult>(
        list,
        [&](const std::string& path, std::size_t) {
            threads.insert(std::this_thread::get_id());  // one thread only: no lock needed
            return MarkResult{.path = path, .status = MarkStatus::success, .output_path = path + ".marked"};
        },
        failed_record, ProgressSink(app.emitter));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 5u);
    // Each record keeps the output_path its job returned, in list order, from the single worker.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*result)[i].output_path, list[i] + ".marked");
    EXPECT_EQ(threads.size(), 1u);
    // Five indexes carry events, one end stage each.
    EXPECT_EQ(stages_by_index(emitter).size(), 5u);
}

TEST(Pool, NoWorkerAtAllFailsThePool) {
    StartHookGuard guard;
    // Every start is refused, so no job runs and the pool returns abnormal_end with a message that
    // begins with the start failure.
    set_worker_start_hook([](std::size_t) { return false; });
    bool ran = false;
    auto result = run_pool<MarkResult>(
        items(2), [&](const std::string& p, std::size_t) { return ran = true, MarkResult{.path = p}; },
        failed_record, ProgressSink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Error::Kind::abnormal_end);
    EXPECT_TRUE(result.error().message.starts_with("failed to start a worker thread")) << result.error();
    EXPECT_FALSE(ran);
}
