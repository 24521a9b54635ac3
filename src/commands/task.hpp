#pragma once
// The batch commands' tasks: each runs on a thread of its own, so the thread that delivers
// requests never waits for a batch. No pool and no run time: a batch is rare and long.
#include <chrono>
#include <concepts>
#include <utility>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/bridge.hpp"
#include "core/error.hpp"

namespace nimbrel {

// Why a command answers with a rejection: the engine's error, passed on with its kind. The
// message is the rejection's text; only the task runner puts the command's abnormal-end prefix
// before it.
using CommandError = Error;

// A command's answer: the JSON value, or why it is rejected.
using CommandAnswer = Result<std::string>;

// Runs `body` on a new detached thread and answers through `responder` exactly once. An abnormal
// end, and an exception escaping `body`, become the rejection `abnormal_prefix` + its message
// (the exception's description); when no thread can be started the call is rejected the same way
// at once.
void start_task(std::unique_ptr<Responder> responder, std::string abnormal_prefix,
                std::function<CommandAnswer()> body);

// For the end of the program: ends every child process of the running tasks, refuses new ones,
// and waits up to `limit` for the tasks to finish, so each removes its working files. True when
// none is left running.
bool end_tasks(std::chrono::milliseconds limit);

// The program goes on after end_tasks (a restart that failed): tools start again, so later
// commands work as before.
void resume_tasks();

}  // namespace nimbrel
