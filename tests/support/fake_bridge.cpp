/*
 * Implements the in-memory responder, event emitter and app handle for calling commands without a
 * window. A command's FakeResponder writes into an AnswerSlot shared with the waiting test, and
 * call_command hands a fresh responder to handle_invoke and blocks on that slot. FakeEmitter
 * records events under its lock, then reports each one to on_event.
 */
#include "support/fake_bridge.hpp"

#include <stdexcept>

#include "commands/handler.hpp"
#include "support/support.hpp"

namespace nimbrel::test {

void AnswerSlot::put(Answer answer) {
    {
        std::lock_guard lock(mutex_);
        ++count_;
        // Only the first answer is kept; later ones only raise the count, so a second resolve or
        // reject shows up in times_answered.
        if (!answer_) answer_ = std::move(answer);
    }
    changed_.notify_all();
}

std::optional<Answer> AnswerSlot::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return answer_.has_value(); })) return std::nullopt;
    return answer_;
}

bool AnswerSlot::answered() const {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
}

int AnswerSlot::times_answered() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void FakeEmitter::emit(std::string_view event, std::string payload_json) {
    Event recorded{std::string(event), std::move(payload_json)};
    {
        std::lock_guard lock(mutex_);
        if (fail_) throw std::runtime_error("no web view");
        events_.push_back(recorded);
    }
    // Called after the lock is released, so a callback that emits or reads events does not
    // deadlock on the non-recursive mutex.
    if (on_event) on_event(recorded);
}

void FakeEmitter::fail(bool on) {
    std::lock_guard lock(mutex_);
    fail_ = on;
}

std::vector<Event> FakeEmitter::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Event> FakeEmitter::events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

FakeApp::FakeApp(std::optional<std::string> resource_dir)
    : handle{.resource_dir = std::move(resource_dir), .version = "0.3.0", .emitter = &emitter} {}

FakeApp::FakeApp() : FakeApp(resource_dir()) {}

PendingCall pending_call() {
    auto slot = std::make_shared<AnswerSlot>();
    return {std::make_unique<FakeResponder>(slot), slot};
}

CallOutcome call_command(const AppHandle& app, std::string_view command, std::string_view args_json,
                         std::chrono::milliseconds limit) {
    auto call = pending_call();
    CallOutcome outcome;
    // A null return means a command took the responder and will answer through the slot.
    outcome.handled = handle_invoke(app, command, args_json, std::move(call.responder)) == nullptr;
    if (outcome.handled) outcome.answer = call.slot->wait(limit);
    return outcome;
}

}  // namespace nimbrel::test
