#pragma once
// In-memory stand-ins for the window shell's responder and event emitter, so commands can be
// called without a window.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"

namespace nimbrel::test {

// How one call was answered.
struct Answer {
    bool resolved = false;   // true: `text` is the JSON value; false: `text` is the rejection
    std::string text;
};

// Shared between the responder handed to a command and the test that waits for it.
class AnswerSlot {
public:
    void put(Answer answer);
    // Waits for the answer; none when it did not come within `limit` (a hung command).
    std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::minutes(5));
    bool answered() const;
    int times_answered() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
    int count_ = 0;
};

class FakeResponder : public Responder {
public:
    explicit FakeResponder(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    void resolve(std::string json) override { slot_->put({true, std::move(json)}); }
    void reject(std::string message) override { slot_->put({false, std::move(message)}); }

private:
    std::shared_ptr<AnswerSlot> slot_;
};

struct Event {
    std::string name;
    std::string payload;
};

// Records every event; safe to call from several threads. `on_event` (set before the events
// come) sees each one after it is recorded, on the thread that sent it; after `fail(true)` every
// emit throws, as a shell whose page is gone may.
class FakeEmitter : public EventEmitter {
public:
    void emit(std::string_view event, std::string payload_json) override;
    std::vector<Event> events() const;
    std::vector<Event> events(std::string_view name) const;
    void fail(bool on);

    std::function<void(const Event&)> on_event;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    bool fail_ = false;
};

// An application handle on the build's resource directory (or another one) with a recording
// emitter.
struct FakeApp {
    FakeEmitter emitter;
    AppHandle handle;
    explicit FakeApp(std::optional<std::string> resource_dir);
    FakeApp();
    FakeApp(const FakeApp&) = delete;  // the handle points at this object's emitter
    FakeApp& operator=(const FakeApp&) = delete;
};

// A responder for one call and the slot it answers into.
struct PendingCall {
    std::unique_ptr<Responder> responder;
    std::shared_ptr<AnswerSlot> slot;
};
PendingCall pending_call();

// Calls `handle_invoke` and waits for the answer. `handled`: a command took the responder;
// `answer` is none when the command was not handled or did not answer within `limit`.
struct CallOutcome {
    bool handled = false;
    std::optional<Answer> answer;
};
CallOutcome call_command(const AppHandle& app, std::string_view command, std::string_view args_json,
                         std::chrono::milliseconds limit = std::chrono::minutes(5));

}  // namespace nimbrel::test
