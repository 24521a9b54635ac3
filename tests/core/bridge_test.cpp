// A call answered from a detached thread: the body's answer, the fault's for whatever escapes the
// body, and never the end of the process.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/bridge.hpp"
#include "support/fake_bridge.hpp"

namespace nimbrel::test {
namespace {

// Builds a fault that rejects with the prefix put before whatever text it is given, so
// prefixed("x: ") given "boom" answers std::unexpected("x: boom"); the prefix is moved into the
// lambda, so each fault owns its own copy.
FaultAnswer prefixed(std::string prefix) {
    return [prefix = std::move(prefix)](std::string what) -> CallAnswer { return std::unexpected(prefix + what); };
}

TEST(AnswerOnThread, AnswersWhatTheBodyGivesOrWhatItsFaultMakesOfAThrow) {
    // Each row pairs a body with a fault and the answer expected: a value resolves, a rejection
    // rejects as it is, a standard exception's text goes through the fault, a non-standard throw
    // reaches the fault as "unknown exception", a fault's value resolves, and a fault that throws
    // too rejects with its own text and no prefix.
    struct Case {
        const char* name;
        std::function<CallAnswer()> body;
        FaultAnswer fault;
        Answer expected;
    };
    const Case cases[] = {
        {"a value", [] { return CallAnswer("[1]"); }, prefixed("x: "), {true, "[1]"}},
        {"a rejection", [] { return CallAnswer(std::unexpected("不行")); }, prefixed("x: "), {false, "不行"}},
        {"a standard exception", []() -> CallAnswer { throw std::runtime_error("boom"); }, prefixed("任务异常终止: "),
         {false, "任务异常终止: boom"}},
        {"anything else thrown", []() -> CallAnswer { throw 7; }, prefixed("x: "), {false, "x: unknown exception"}},
        {"a fault that answers a value", []() -> CallAnswer { throw std::runtime_error("boom"); },
         [](std::string) -> CallAnswer { return "{}"; }, {true, "{}"}},
        {"a fault that throws too", []() -> CallAnswer { throw std::runtime_error("boom"); },
         [](std::string) -> CallAnswer { throw std::logic_error("and again"); }, {false, "and again"}},
    };
    for (const auto& c : cases) {
        // A fresh responder and slot for each row, so the answer count checked below starts from
        // zero every time.
        auto call = pending_call();
        answer_on_thread(std::move(call.responder), c.body, c.fault);
        // The wait is bounded, so a thread that never answers fails the row instead of hanging the
        // run; an empty result means no answer arrived.
        auto answer = call.slot->wait(std::chrono::seconds(120));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->resolved, c.expected.resolved) << c.name;
        EXPECT_EQ(answer->text, c.expected.text) << c.name;
        // Exactly one answer, even in the row where both the body and the fault threw.
        EXPECT_EQ(call.slot->times_answered(), 1) << c.name;
    }
}

// The task runner counts a task by what its body holds: that must last until the answer.
TEST(AnswerOnThread, TheBodyIsReleasedOnlyAfterTheAnswer) {
    // The body's capture is the only strong owner of this token; the weak pointer shows from
    // outside when the body has been destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watched = token;
    auto slot = std::make_shared<AnswerSlot>();
    struct Watching : Responder {
        std::weak_ptr<int> watched;
        std::shared_ptr<AnswerSlot> slot;
        // Instead of the payload, the answer carries whether the token was already gone at the
        // moment the responder was called.
        void resolve(std::string) override { slot->put({true, watched.expired() ? "released" : "held"}); }
        void reject(std::string) override { slot->put({false, watched.expired() ? "released" : "held"}); }
    };
    auto responder = std::make_unique<Watching>();
    responder->watched = watched;
    responder->slot = slot;
    answer_on_thread(std::move(responder), [token = std::move(token)] { return CallAnswer("null"); }, prefixed(""));
    auto answer = slot->wait(std::chrono::seconds(120));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "held");
    // The body is destroyed on the detached thread, after the answer and without any signal to
    // this one, so this polls up to 500 × 10 ms = 5 s for the release.
    for (int i = 0; i < 500 && !watched.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watched.expired());
}

// A responder whose page is gone may throw: the thread's edge takes it, the process goes on.
TEST(AnswerOnThread, AResponderThatThrowsDoesNotEndTheProcess) {
    auto slot = std::make_shared<AnswerSlot>();
    struct Throwing : Responder {
        std::shared_ptr<AnswerSlot> slot;
        void resolve(std::string json) override {
            // The answer is put in the slot before the throw, so the wait below succeeds even
            // though resolve never returns normally.
            slot->put({true, std::move(json)});
            throw std::runtime_error("the page is gone");
        }
        void reject(std::string message) override {
            slot->put({false, std::move(message)});
            throw std::runtime_error("the page is gone");
        }
    };
    // One pass through resolve and one through reject, so both responder paths throw from the
    // thread.
    for (bool resolved : {true, false}) {
        auto responder = std::make_unique<Throwing>();
        // A new slot on each pass keeps the second wait from being satisfied by the first pass's
        // answer.
        responder->slot = slot = std::make_shared<AnswerSlot>();
        answer_on_thread(
            std::move(responder),
            [resolved] { return resolved ? CallAnswer("1") : CallAnswer(std::unexpected("no")); }, prefixed(""));
        ASSERT_TRUE(slot->wait(std::chrono::seconds(120)));
    }
    // An exception left on a thread would have ended this program by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace nimbrel::test
