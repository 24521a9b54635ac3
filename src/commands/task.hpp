#pragma once
// The batch commands' tasks: each runs on a thread of its own, so the thread that delivers
// requests never waits for a batch. No pool and no run time: a batch is rare and long.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bridge.hpp"

namespace nimbrel {

// A command's answer: the JSON value, or the rejection's message.
using CommandAnswer = std::expected<std::string, std::string>;

// Runs `body` on a new detached thread and answers through `responder` exactly once. An
// exception escaping `body` becomes the rejection `abnormal_prefix` + its description; when no
// thread can be started the call is rejected the same way at once.
void start_task(std::unique_ptr<Responder> responder, std::string abnormal_prefix,
                std::function<CommandAnswer()> body);

// For the end of the program: ends every child process of the running tasks, refuses new ones,
// and waits up to `limit` for the tasks to finish, so each removes its working files. True when
// none is left running.
bool end_tasks(std::chrono::milliseconds limit);

// The description of the exception being handled, for the abnormal-end rejections.
std::string current_exception_text();

}  // namespace nimbrel
