#include "shell/automation.hpp"
#include "shell/components.hpp"

#ifdef NIMBREL_AUTOMATION

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/json_input.hpp"

namespace nimbrel::shell {

Automation::~Automation() {
    for (auto& replay : replays_) replay.request_stop();
}

bool Automation::take(std::string_view command, std::unique_ptr<Responder>& responder) {
    std::optional<StandIn> stand_in;
    {
        std::lock_guard lock(mutex_);
        auto found = stand_ins_.find(command);
        if (found == stand_ins_.end() || found->second.empty()) return false;
        stand_in = std::move(found->second.front());
        found->second.pop_front();
        if (!stand_in->answer) {
            held_[std::string(command)].push_back(std::move(responder));
            return true;
        }
    }
    responder->resolve(std::move(*stand_in->answer));
    responder.reset();
    return true;
}

void Automation::handle(std::string_view operation, std::string_view args, std::unique_ptr<Responder> responder) {
    auto parsed = read_json(args).value_or(nlohmann::json());
    if (!parsed.is_object()) return responder->reject("automation:" + std::string(operation) + " needs an object");
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = parsed.find(key);
        if (it == parsed.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto dump = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };

    if (operation == "stub") {
        auto command = text("command");
        bool hold = parsed.value("hold", false);
        if (!command || (!hold && !parsed.contains("answer")))
            return responder->reject("automation:stub needs { command, answer } or { command, hold: true }");
        std::lock_guard lock(mutex_);
        stand_ins_[*command].push_back(StandIn{hold ? std::nullopt : std::optional(dump(parsed["answer"]))});
        return responder->resolve("null");
    }
    if (operation == "release") {
        auto command = text("command");
        if (!command || !parsed.contains("answer")) return responder->reject("automation:release needs { command, answer }");
        std::unique_ptr<Responder> call;
        {
            std::lock_guard lock(mutex_);
            auto found = held_.find(*command);
            if (found != held_.end() && !found->second.empty()) {
                call = std::move(found->second.front());
                found->second.pop_front();
            }
        }
        if (!call) return responder->reject("no held call of " + *command);
        call->resolve(dump(parsed["answer"]));
        return responder->resolve("null");
    }
    if (operation == "replay") {
        auto event = text("event");
        auto payloads = parsed.find("payloads");
        if (!event || payloads == parsed.end() || !payloads->is_array())
            return responder->reject("automation:replay needs { event, payloads: [...] }");
        std::vector<std::string> texts;
        texts.reserve(payloads->size());
        for (const auto& payload : *payloads) texts.push_back(dump(payload));
        auto spacing = std::chrono::milliseconds(std::max<long long>(0, parsed.value("spacingMs", 0LL)));
        auto per_tick = static_cast<std::size_t>(std::max<long long>(1, parsed.value("perTick", 1LL)));
        std::lock_guard lock(mutex_);
        replays_.emplace_back([this, event = *event, texts = std::move(texts), spacing, per_tick,
                               responder = std::shared_ptr<Responder>(std::move(responder))](std::stop_token stop) {
            auto next = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < texts.size() && !stop.stop_requested(); ++i) {
                if (spacing.count() > 0 && i > 0 && i % per_tick == 0) {
                    next += spacing;
                    std::this_thread::sleep_until(next);
                }
                emitter_.emit(event, texts[i]);
            }
            responder->resolve("null");
        });
        return;
    }
    responder->reject(unavailable_text("automation:" + std::string(operation)));
}

}  // namespace nimbrel::shell

#endif  // NIMBREL_AUTOMATION
