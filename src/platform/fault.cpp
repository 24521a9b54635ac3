/*
 * Keeps the test fault hook behind a mutex: set_fault_hook swaps it and injected_fault asks it,
 * answering 0 when none is set.
 */
#include "platform/fault.hpp"

#include <memory>
#include <mutex>

#include "platform/fs.hpp"

namespace nimbrel::platform {

namespace {
std::mutex hook_mutex;
std::shared_ptr<const FaultHook> fault_hook;
}  // namespace

void set_fault_hook(FaultHook hook) {
    std::lock_guard lock(hook_mutex);
    fault_hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
}

int detail::injected_fault(std::string_view operation, const std::string& path) {
    std::shared_ptr<const FaultHook> hook;
    {
        std::lock_guard lock(hook_mutex);
        // The pointer is copied under the lock, so the hook runs unlocked and stays alive even if
        // replaced meanwhile.
        hook = fault_hook;
    }
    if (!hook || !*hook) return 0;
    return (*hook)(operation, path).value_or(0);
}

}  // namespace nimbrel::platform
