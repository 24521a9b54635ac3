#pragma once
// Threads with a chosen stack size (std::thread can't set one).
#include <cstddef>
#include <expected>
#include <functional>

#include "platform/error.hpp"

namespace nimbrel::platform {

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it to end. Fails only
// when the thread can't be created; `body` has then not run.
std::expected<void, Error> run_on_thread(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace nimbrel::platform
