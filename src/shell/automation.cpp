#include "shell/automation.hpp"

#include "shell/state.hpp"

#ifdef NIMBREL_AUTOMATION

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/json_input.hpp"

namespace nimbrel::shell {

namespace {

// The call's arguments as an object; none when they are not one, after refusing the call.
std::optional<nlohmann::json> object_args(std::string_view operation, std::string_view args, Responder& responder) {
    // Unparseable text becomes null, so it is refused like any other non-object.
    auto parsed = read_json(args).value_or(nlohmann::json());
    if (parsed.is_object()) return parsed;
    responder.reject("automation:" + std::string(operation) + " needs an object");
    return std::nullopt;
}

std::optional<std::string> text_at(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string dump(const nlohmann::json& value) {
    // Invalid UTF-8 is replaced instead of throwing, so any parsed argument can be sent back as
    // text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sends an event from another thread, as the engine's workers do.
void emit_from_thread(State& state, ComponentCall call) {
    auto parsed = read_json(call.args).value_or(nlohmann::json());
    if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
        return call.responder->reject("automation:emit needs { event, payload }");
    std::string event = parsed["event"];
    std::string payload = parsed.value("payload", nlohmann::json()).dump();
    // Joined at once: the call is answered only after the event has been emitted, and the captured
    // reference to state is not used once this returns.
    std::thread([&state, event, payload] { state.emit(event, payload); }).join();
    call.responder->resolve("null");
}

bool always(const State&) { return true; }

// The stand-ins are there when the program was started with "--automation".
bool has_stand_ins(const State& state) { return state.stand_ins != nullptr; }

constexpr ComponentOperation automation_rows[] = {
    {"automation:emit", always, emit_from_thread},
    {"automation:dropped", always,
     [](State&, ComponentCall call) {
         call.responder->resolve(nlohmann::json{{"alive", dropped_requests_alive()}}.dump());
     }},
    {"automation:stub", has_stand_ins,
     [](State& state, ComponentCall call) { state.stand_ins->stub(call.args, std::move(call.responder)); }},
    {"automation:release", has_stand_ins,
     [](State& state, ComponentCall call) { state.stand_ins->release(call.args, std::move(call.responder)); }},
    {"automation:replay", has_stand_ins,
     [](State& state, ComponentCall call) { state.stand_ins->replay(call.args, std::move(call.responder)); }},
};

}  // namespace

std::span<const ComponentOperation> automation_operations() { return automation_rows; }

Automation::~Automation() {
    // Only asks each replay to stop; the jthreads' own destructors then join them. A stopped
    // replay leaves its loop early and still resolves its caller with null.
    for (auto& replay : replays_) replay.request_stop();
}

std::unique_ptr<Responder> Automation::take(std::string_view command, std::unique_ptr<Responder> responder) {
    std::optional<StandIn> stand_in;
    {
        std::lock_guard lock(mutex_);
        auto found = stand_ins_.find(command);
        if (found == stand_ins_.end() || found->second.empty()) return responder;
        stand_in = std::move(found->second.front());
        found->second.pop_front();
        if (!stand_in->answer) {
            held_[std::string(command)].push_back(std::move(responder));
            return nullptr;
        }
    }
    responder->resolve(std::move(*stand_in->answer));
    return nullptr;
}

void Automation::stub(std::string_view args, std::unique_ptr<Responder> responder) {
    auto parsed = object_args("stub", args, *responder);
    if (!parsed) return;
    auto command = text_at(*parsed, "command");
    // With hold true, any answer given is ignored and the call is held.
    bool hold = parsed->value("hold", false);
    if (!command || (!hold && !parsed->contains("answer")))
        return responder->reject("automation:stub needs { command, answer } or { command, hold: true }");
    std::lock_guard lock(mutex_);
    stand_ins_[*command].push_back(StandIn{hold ? std::nullopt : std::optional(dump((*parsed)["answer"]))});
    responder->resolve("null");
}

void Automation::release(std::string_view args, std::unique_ptr<Responder> responder) {
    auto parsed = object_args("release", args, *responder);
    if (!parsed) return;
    auto command = text_at(*parsed, "command");
    if (!command || !parsed->contains("answer")) return responder->reject("automation:release needs { command, answer }");
    std::unique_ptr<Responder> call;
    {
        std::lock_guard lock(mutex_);
        auto found = held_.find(*command);
        if (found != held_.end() && !found->second.empty()) {
            call = std::move(found->second.front());
            found->second.pop_front();
        }
    }
    // Refused when nothing is held; otherwise the held call is answered before the releaser.
    if (!call) return responder->reject("no held call of " + *command);
    call->resolve(dump((*parsed)["answer"]));
    responder->resolve("null");
}

void Automation::replay(std::string_view args, std::unique_ptr<Responder> responder) {
    auto parsed = object_args("replay", args, *responder);
    if (!parsed) return;
    auto event = text_at(*parsed, "event");
    auto payloads = parsed->find("payloads");
    if (!event || payloads == parsed->end() || !payloads->is_array())
        return responder->reject("automation:replay needs { event, payloads: [...] }");
    std::vector<std::string> texts;
    texts.reserve(payloads->size());
    for (const auto& payload : *payloads) texts.push_back(dump(payload));
    // Negative spacing is clamped to 0 and perTick to at least 1.
    auto spacing = std::chrono::milliseconds(std::max<long long>(0, parsed->value("spacingMs", 0LL)));
    auto per_tick = static_cast<std::size_t>(std::max<long long>(1, parsed->value("perTick", 1LL)));
    std::lock_guard lock(mutex_);
    replays_.emplace_back([this, event = *event, texts = std::move(texts), spacing, per_tick,
                           responder = std::shared_ptr<Responder>(std::move(responder))](std::stop_token stop) {
        // Deadlines advance from one start time, so sleeps don't add up drift. With 5 payloads,
        // perTick 2 and spacingMs 100: payloads 0 and 1 go at once, 2 and 3 at +100 ms, 4 at +200
        // ms.
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < texts.size() && !stop.stop_requested(); ++i) {
            // With spacing 0 every payload is sent back to back.
            if (spacing.count() > 0 && i > 0 && i % per_tick == 0) {
                next += spacing;
                std::this_thread::sleep_until(next);
            }
            emitter_.emit(event, texts[i]);
        }
        responder->resolve("null");
    });
}

}  // namespace nimbrel::shell

#else

namespace nimbrel::shell {

// Release builds offer no automation operations.
std::span<const ComponentOperation> automation_operations() { return {}; }

}  // namespace nimbrel::shell

#endif  // NIMBREL_AUTOMATION
