#pragma once
// How the engine reaches the page: a responder answers one pending call, an emitter sends events.
// The window shell implements both; tests implement them in memory.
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

// What a command may ask of the running application. Outlives every command and task.
struct AppHandle {
    std::optional<std::string> resource_dir;  // none when the shell cannot report it
    std::string version;                      // the application's semantic version
    EventEmitter* emitter = nullptr;          // never null while the application runs
};

}  // namespace nimbrel
