/*
 * Runs a function on a new thread with a chosen stack size and blocks the caller until that thread
 * returns.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace nimbrel::platform {

namespace {

void* thread_main(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

std::expected<void, Error> run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // The cast only fits pthread's void* argument: the join below keeps body alive for the whole
    // run, and thread_main calls it as const.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace nimbrel::platform
