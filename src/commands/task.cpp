/*
 * Keeps a count of running batch tasks so that the end of the program can wait for them.
 * start_task wraps a command body in answer_on_thread and turns its Error into the rejection text.
 * end_tasks ends the child processes first, then waits on the shared count.
 */
#include "commands/task.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/process.hpp"

namespace nimbrel {

namespace {

std::mutex running_mutex;
std::condition_variable task_ended;
int running_tasks = 0;

// Counts a task from before its thread starts until its answer is given.
struct RunningTask {
    RunningTask() {
        std::lock_guard lock(running_mutex);
        ++running_tasks;
    }
    ~RunningTask() {
        {
            std::lock_guard lock(running_mutex);
            --running_tasks;
        }
        task_ended.notify_all();
    }
};

}  // namespace

void start_task(std::unique_ptr<Responder> responder, std::string abnormal_prefix,
                std::function<CommandAnswer()> body) {
    // The body's lambda holds this count, and answer_on_thread releases it only after the answer.
    // So the count drops once the task has answered, not when its body returns.
    auto counted = std::make_shared<RunningTask>();
    answer_on_thread(
        std::move(responder),
        [body = std::move(body), abnormal_prefix, counted]() -> CallAnswer {
            CommandAnswer result = body();
            if (result) return std::move(*result);
            // Only an abnormal end gets the prefix; refused, failed, cancelled and
            // ended-by-program messages reach the page as the engine wrote them.
            if (result.error().kind == CommandError::Kind::abnormal_end)
                return std::unexpected(abnormal_prefix + result.error().message);
            return std::unexpected(std::move(result.error().message));
        },
        [abnormal_prefix](std::string what) -> CallAnswer { return std::unexpected(abnormal_prefix + what); });
}

bool end_tasks(std::chrono::milliseconds limit) {
    platform::end_children();
    std::unique_lock lock(running_mutex);
    // The predicate covers spurious wakeups, and a count already at zero returns true at once.
    return task_ended.wait_for(lock, limit, [] { return running_tasks == 0; });
}

void resume_tasks() { platform::resume_children(); }

}  // namespace nimbrel
