#pragma once
// Test builds only: the benchmarks' stand-ins. A call of an engine command can be answered with
// a given answer or held until released, and a batch's events can be replayed from a native
// thread, so a benchmark times the page's own work without running the tools. The automation
// component's rows of the shell's operation table are in automation.cpp.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/bridge.hpp"

namespace nimbrel::shell {

class Automation {
public:
    explicit Automation(EventEmitter& emitter) : emitter_(emitter) {}
    ~Automation();

    // Takes a page call of `command` when a stand-in waits for it: answers it or holds it. Gives
    // the responder back unused when none waits; null when taken.
    std::unique_ptr<Responder> take(std::string_view command, std::unique_ptr<Responder> responder);

    // The operations "automation:stub", "automation:release" and "automation:replay":
    //   stub    { command, answer } the next call of command gets this answer;
    //           { command, hold: true } the next call of command is held
    //   release { command, answer } answers the oldest held call of command
    //   replay  { event, payloads, spacingMs, perTick } sends the payloads as events, perTick of
    //           them every spacingMs (all at once when 0), from a native thread; answers when sent
    void stub(std::string_view args, std::unique_ptr<Responder> responder);
    void release(std::string_view args, std::unique_ptr<Responder> responder);
    void replay(std::string_view args, std::unique_ptr<Responder> responder);

private:
    struct StandIn {
        std::optional<std::string> answer;  // none: hold the call
    };
    EventEmitter& emitter_;
    std::mutex mutex_;
    std::map<std::string, std::deque<StandIn>, std::less<>> stand_ins_;
    std::map<std::string, std::deque<std::unique_ptr<Responder>>, std::less<>> held_;
    std::vector<std::jthread> replays_;
};

}  // namespace nimbrel::shell
