#include "pipeline/pool.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

namespace nimbrel {

namespace {

std::mutex hook_lock;
std::function<bool(std::size_t)> start_hook;

bool may_start(std::size_t worker) {
    std::lock_guard lock(hook_lock);
    return !start_hook || start_hook(worker);
}

}  // namespace

void set_worker_start_hook(std::function<bool(std::size_t worker)> hook) {
    std::lock_guard lock(hook_lock);
    start_hook = std::move(hook);
}

namespace pool_detail {

Result<void> run_workers(std::size_t wanted, const std::function<void()>& routine) {
    std::mutex fault_lock;
    std::optional<std::string> fault;
    auto guarded = [&] {
        try {
            routine();
        } catch (const std::exception& e) {
            std::lock_guard lock(fault_lock);
            if (!fault) fault = std::string("a worker thread ended abnormally: ") + e.what();
        } catch (...) {
            std::lock_guard lock(fault_lock);
            if (!fault) fault = "a worker thread ended abnormally";
        }
    };

    std::optional<std::string> start_error;
    std::size_t started = 0;
    {
        std::vector<std::jthread> workers;
        workers.reserve(wanted);
        for (std::size_t w = 0; w < wanted; ++w) {
            try {
                if (!may_start(w)) throw std::system_error(EAGAIN, std::generic_category());
                workers.emplace_back(guarded);
                ++started;
            } catch (const std::system_error& e) {
                start_error = e.what();
                break;
            }
        }
        // A second worker that can't start is no reason to fail: the first one, already
        // working, takes every remaining index, and the records of its files are kept.
    }  // joins every started worker

    if (started == 0) return std::unexpected(Error::abnormal_end("failed to start a worker thread: " + start_error.value_or("")));
    if (fault) return std::unexpected(Error::abnormal_end(std::move(*fault)));
    return {};
}

}  // namespace pool_detail

}  // namespace nimbrel
