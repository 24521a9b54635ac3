#pragma once
// How the engine reaches the page: a responder answers one pending call, an emitter sends events.
// The window shell implements both; tests implement them in memory.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Sends an event payload (compact JSON) to every page that listens for `event`.
// Called synchronously from whichever thread reports; a failure to deliver is ignored.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Answers one pending page call exactly once, from any thread: with a JSON value, or with a
// rejection whose payload is one message string.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string message) = 0;
};

// A call's answer as a body gives it: the JSON value, or the rejection's message.
using CallAnswer = std::expected<std::string, std::string>;

// What a call answers when its body can't give an answer: `what` describes the exception that
// escaped it, or why no thread could run it.
using FaultAnswer = std::function<CallAnswer(std::string what)>;

// Runs `body` on a new detached thread and answers `responder` with its result, exactly once.
// The one catch-all of such a thread is at its edge, here: an exception escaping `body` is
// answered with `fault`, and so is a thread that can't be started (then at once, on the calling
// thread). Whatever the responder itself throws is dropped. `body` and what it holds are
// released only after the answer is given.
void answer_on_thread(std::unique_ptr<Responder> responder, std::function<CallAnswer()> body, FaultAnswer fault);

// The description of the exception being handled: its what(), or "unknown exception".
std::string current_exception_text();

// What a command may ask of the running application. Outlives every command and task.
struct AppHandle {
    std::optional<std::string> resource_dir;  // none when the shell cannot report it
    std::string version;                      // the application's semantic version
    EventEmitter* emitter = nullptr;          // never null while the application runs
};

}  // namespace nimbrel
