#include "commands/task.hpp"

#include <exception>
#include <thread>

namespace nimbrel {

namespace {

struct Task {
    std::unique_ptr<Responder> responder;
    std::string abnormal_prefix;
    std::function<CommandAnswer()> body;
};

void answer(Responder& responder, CommandAnswer result) {
    if (result) responder.resolve(std::move(*result));
    else responder.reject(std::move(result.error()));
}

void run(Task& task) {
    CommandAnswer result;
    try {
        result = task.body();
    } catch (...) {
        result = std::unexpected(task.abnormal_prefix + current_exception_text());
    }
    // The responder belongs to the shell; whatever it throws must not end the process here.
    try {
        answer(*task.responder, std::move(result));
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
    try {
        std::thread([task] { run(*task); }).detach();
    } catch (...) {
        // Not a single thread to run on: the call fails before its job exists.
        std::string text = task->abnormal_prefix + current_exception_text();
        try {
            task->responder->reject(std::move(text));
        } catch (...) {
        }
    }
}

}  // namespace nimbrel
