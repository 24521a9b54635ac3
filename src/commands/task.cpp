#include "commands/task.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/process.hpp"

namespace nimbrel {

namespace {

struct Task {
    std::unique_ptr<Responder> responder;
    std::string abnormal_prefix;
    std::function<CommandAnswer()> body;
};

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

void run(Task& task) {
    CommandAnswer result;
    try {
        result = task.body();
    } catch (...) {
        result = std::unexpected(CommandError::abnormal_end(current_exception_text()));
    }
    if (!result && result.error().kind == CommandError::Kind::abnormal_end)
        result.error().message.insert(0, task.abnormal_prefix);
    // The responder belongs to the shell; whatever it throws must not end the process here.
    try {
        if (result) task.responder->resolve(std::move(*result));
        else task.responder->reject(std::move(result.error().message));
    } catch (...) {
    }
}

}  // namespace

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void start_task(std::unique_ptr<Responder> responder, std::string abnormal_prefix,
                std::function<CommandAnswer()> body) {
    auto task = std::make_shared<Task>(Task{std::move(responder), std::move(abnormal_prefix), std::move(body)});
    auto counted = std::make_shared<RunningTask>();
    try {
        std::thread([task, counted]() mutable {
            run(*task);
            counted.reset();
        }).detach();
    } catch (...) {
        // Not a single thread to run on: the call fails before its job exists.
        std::string text = task->abnormal_prefix + current_exception_text();
        try {
            task->responder->reject(std::move(text));
        } catch (...) {
        }
    }
}

bool end_tasks(std::chrono::milliseconds limit) {
    platform::end_children();
    std::unique_lock lock(running_mutex);
    return task_ended.wait_for(lock, limit, [] { return running_tasks == 0; });
}

void resume_tasks() { platform::resume_children(); }

}  // namespace nimbrel
