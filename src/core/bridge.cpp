#include "core/bridge.hpp"

#include <exception>
#include <thread>
#include <utility>

namespace nimbrel {

namespace {

struct Call {
    std::unique_ptr<Responder> responder;
    std::function<CallAnswer()> body;
    FaultAnswer fault;
};

CallAnswer fault_answer(const FaultAnswer& fault, std::string what) {
    try {
        return fault(std::move(what));
    } catch (...) {
        return std::unexpected(current_exception_text());
    }
}

CallAnswer run_body(Call& call) {
    try {
        return call.body();
    } catch (...) {
        return fault_answer(call.fault, current_exception_text());
    }
}

// The responder belongs to the shell: what it throws must not end the process here.
void give(Responder& responder, CallAnswer answer) noexcept {
    try {
        if (answer) responder.resolve(std::move(*answer));
        else responder.reject(std::move(answer.error()));
    } catch (...) {
    }
}

}  // namespace

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void answer_on_thread(std::unique_ptr<Responder> responder, std::function<CallAnswer()> body, FaultAnswer fault) {
    // Shared with the thread, so a thread that never starts leaves the call here to answer.
    auto call = std::make_shared<Call>(Call{std::move(responder), std::move(body), std::move(fault)});
    try {
        std::thread([call] { give(*call->responder, run_body(*call)); }).detach();
    } catch (...) {
        give(*call->responder, fault_answer(call->fault, current_exception_text()));
    }
}

}  // namespace nimbrel
