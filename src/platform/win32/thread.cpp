/*
 * Runs a function on a new thread with a chosen stack reservation and waits for it to end, so the
 * caller blocks as though the body ran in place.
 */
#include "platform/thread.hpp"

#include "platform/win32/wide.hpp"

namespace nimbrel::platform {

namespace {

DWORD WINAPI thread_main(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
}

}  // namespace

std::expected<void, Error> run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
    win32::Handle thread(::CreateThread(nullptr, stack_bytes, thread_main, const_cast<std::function<void()>*>(&body),
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return win32::fail_last();
    ::WaitForSingleObject(thread.get(), INFINITE);
    return {};
}

}  // namespace nimbrel::platform
