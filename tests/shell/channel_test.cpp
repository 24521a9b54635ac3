/*
 * Tests Channel::deliver, which checks a command request's method, invoke key, origin, page
 * address and view, then passes plain names to the command handler and names such as dialog:open
 * to the component handler after a permission check. Fixture wires a Channel whose command handler
 * answers get_app_info itself and hands back the responder for any other name. Each test reads the
 * returned Outcome and what the MemoryResponder recorded in an Answer. A wrong key is dropped
 * without any answer, while other failed checks are refused with a message.
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "shell/channel.hpp"

namespace nimbrel::shell {
namespace {

// A field stays empty until its responder call comes; both empty means no answer was given.
struct Answer {
    std::optional<std::string> resolved, rejected;
};

class MemoryResponder : public Responder {
public:
    // Keeps a reference, so the Answer must outlive the responder.
    explicit MemoryResponder(Answer& answer) : answer_(answer) {}
    void resolve(std::string json) override { answer_.resolved = std::move(json); }
    void reject(std::string message) override { answer_.rejected = std::move(message); }

private:
    Answer& answer_;
};

// A 20-character launch key; the tests swap in keys of the same length that differ from it.
constexpr std::string_view key = "abcdefghij0123456789";

struct Fixture {
    // Dereferenced unchecked: the fixture needs build_app_context to succeed, and its capability
    // set is what component calls are checked against.
    settings::AppContext context = *settings::build_app_context();
    std::vector<std::pair<std::string, std::string>> commands;    // what reached the handler
    std::vector<std::pair<std::string, std::string>> components;  // what reached a component
    // The command handler records every call, answers only get_app_info and returns nullptr then;
    // for any other name it returns the responder unused.
    Channel channel{ChannelOptions{
        .key = std::string(key),
        .capability = &context.capability,
        .commands = [this](const AppHandle&, std::string_view cmd, std::string_view args,
                           std::unique_ptr<Responder> responder) -> std::unique_ptr<Responder> {
            commands.emplace_back(cmd, args);
            if (cmd != "get_app_info") return responder;
            responder->resolve(R"({"version":"0.3.0"})");
            return nullptr;
        },
        .components = [this](std::string_view cmd, std::string_view args, std::unique_ptr<Responder> responder) {
            components.emplace_back(cmd, args);
            responder->resolve("null");
        },
    }};
    AppHandle app{.version = "0.3.0"};

    // The EXPECT holds that a pending responder comes back exactly when the request is dropped.
    // The Answer is returned by value; the responder that wrote it goes away with delivery.
    std::pair<Outcome, Answer> send(IpcRequest request) {
        Answer answer;
        auto delivery = channel.deliver(app, request, std::make_unique<MemoryResponder>(answer));
        EXPECT_EQ(delivery.pending != nullptr, delivery.outcome == Outcome::dropped);
        return {delivery.outcome, answer};
    }
};

IpcRequest good(std::string_view path, std::string_view body = "{}") {
    return {.method = "POST", .path = path, .key = key, .origin = "app://localhost",
            .page_uri = "app://localhost/index.html", .from_main_view = true, .body = body};
}

TEST(Channel, DeliversCommandsWithTheLaunchKey) {
    Fixture f;
    auto [outcome, answer] = f.send(good("/__ipc/get_app_info"));
    EXPECT_EQ(outcome, Outcome::command);
    EXPECT_EQ(answer.resolved, R"({"version":"0.3.0"})");
    ASSERT_EQ(f.commands.size(), 1u);
    EXPECT_EQ(f.commands[0], (std::pair<std::string, std::string>("get_app_info", "{}")));

    // An empty body reaches the handler as "{}".
    auto empty = good("/__ipc/get_app_info", "");
    f.send(empty);
    EXPECT_EQ(f.commands.back().second, "{}");
}

TEST(Channel, UnknownCommandGetsTheShellsNotFoundText) {
    Fixture f;
    auto [outcome, answer] = f.send(good("/__ipc/no_such"));
    EXPECT_EQ(outcome, Outcome::not_found);
    // The text names the command that was asked for.
    EXPECT_EQ(answer.rejected, "command no_such not found");
}

TEST(Channel, WrongKeyIsDroppedAndMissingKeyRefused) {
    Fixture f;
    auto wrong = good("/__ipc/get_app_info");
    // The same length as the real key and wrong only in its last character.
    wrong.key = "abcdefghij012345678X";
    auto [dropped, silent] = f.send(wrong);
    EXPECT_EQ(dropped, Outcome::dropped);
    // A dropped request gets no answer at all, not even a rejection.
    EXPECT_FALSE(silent.resolved || silent.rejected);

    auto missing = good("/__ipc/get_app_info");
    // With no key at all the request is refused with a message; neither this one nor the wrong key
    // reached the handler.
    missing.key.reset();
    auto [refused, answer] = f.send(missing);
    EXPECT_EQ(refused, Outcome::refused);
    EXPECT_EQ(answer.rejected, "the command request carries no invoke key");
    EXPECT_TRUE(f.commands.empty());
}

TEST(Channel, OnlyTheAppsOwnPageInTheMainViewMayCall) {
    Fixture f;
    auto other_view = good("/__ipc/get_app_info");
    other_view.from_main_view = false;
    auto other_page = good("/__ipc/get_app_info");
    other_page.page_uri = "https://example.com/";
    auto lookalike = good("/__ipc/get_app_info");
    // The host only begins with localhost, so a prefix match on the page address would wrongly
    // accept it.
    lookalike.page_uri = "app://localhost.example.com/";
    auto other_origin = good("/__ipc/get_app_info");
    other_origin.origin = "https://example.com";
    // An opaque origin (a sandboxed frame, a data: page) is another origin, not none.
    auto opaque_origin = good("/__ipc/get_app_info");
    // "null" is the text an opaque origin sends, and it is refused like any foreign origin.
    opaque_origin.origin = "null";
    auto get = good("/__ipc/get_app_info");
    get.method = "GET";
    for (const auto& request : {other_view, other_page, lookalike, other_origin, opaque_origin, get}) {
        auto [outcome, answer] = f.send(request);
        EXPECT_EQ(outcome, Outcome::refused);
        EXPECT_TRUE(answer.rejected);
    }
    EXPECT_TRUE(f.commands.empty());
    auto options = good("/__ipc/get_app_info");
    // OPTIONS is not refused: it gets a preflight answer and never reaches the handler.
    options.method = "OPTIONS";
    EXPECT_EQ(f.send(options).first, Outcome::answered_preflight);
}

// A development-window build's server may call as the app's own page does, and no other
// origin more than before; the key is checked as ever.
TEST(Channel, TheDevelopmentServerCallsOnlyWhereItIsConfigured) {
    // Builds an otherwise good request from the given origin and page.
    auto from_dev = [](std::string_view origin, std::string_view page) {
        auto request = good("/__ipc/get_app_info");
        request.origin = origin;
        request.page_uri = page;
        return request;
    };
    auto dev = from_dev("http://127.0.0.1:1420", "http://127.0.0.1:1420/#/login");
    {
        // This channel has no dev_origin, so the development server's requests are refused with
        // the own-page message.
        Fixture f;  // every other build
        auto [outcome, answer] = f.send(dev);
        EXPECT_EQ(outcome, Outcome::refused);
        EXPECT_EQ(answer.rejected, "command requests are accepted only from the application's own page");
    }
    Fixture f;
    // Replaces the channel with one that names the development origin. Its handler captures the
    // fixture by reference, and its capability pointer points into f.context.
    f.channel = Channel{ChannelOptions{.key = std::string(key),
                                       .capability = &f.context.capability,
                                       .dev_origin = "http://127.0.0.1:1420",
                                       .commands = [&f](const AppHandle&, std::string_view cmd, std::string_view args,
                                                        std::unique_ptr<Responder> responder) {
                                           f.commands.emplace_back(cmd, args);
                                           responder->resolve("{}");
                                           // Returning an empty pointer tells the channel the
                                           // request was answered.
                                           return std::unique_ptr<Responder>();
                                       }}};
    EXPECT_EQ(f.send(dev).first, Outcome::command);
    EXPECT_EQ(f.send(good("/__ipc/get_app_info")).first, Outcome::command);  // the app's own page still calls
    for (const auto& request : {from_dev("http://127.0.0.1:14200", "http://127.0.0.1:14200/"),
                                from_dev("http://localhost:1420", "http://localhost:1420/"),
                                from_dev("https://example.com", "http://127.0.0.1:1420/"),
                                from_dev("http://127.0.0.1:1420", "http://127.0.0.1:1420.example.com/"),
                                from_dev("null", "http://127.0.0.1:1420/")}) {
        auto [outcome, answer] = f.send(request);
        EXPECT_EQ(outcome, Outcome::refused) << *request.origin << " " << request.page_uri;
    }
    // The development origin does not relax the key check: a foreign key is still dropped and a
    // missing one is still refused.
    auto foreign_key = dev;
    foreign_key.key = "00000000000000000000";
    EXPECT_EQ(f.send(foreign_key).first, Outcome::dropped);
    auto no_key = dev;
    no_key.key.reset();
    EXPECT_EQ(f.send(no_key).second.rejected, "the command request carries no invoke key");
    // Only the development request and the app's own page reached the handler.
    EXPECT_EQ(f.commands.size(), 2u);
}

TEST(Channel, ComponentCallsAreCheckedAgainstThePermissions) {
    Fixture f;
    // The name arrives percent-encoded in the path and is decoded to dialog:open before the
    // permission check.
    auto [granted, ok] = f.send(good("/__ipc/dialog%3Aopen", R"({"multiple":true})"));
    EXPECT_EQ(granted, Outcome::component);
    ASSERT_EQ(f.components.size(), 1u);
    EXPECT_EQ(f.components[0].first, "dialog:open");
    auto [refused, answer] = f.send(good("/__ipc/window:close"));
    EXPECT_EQ(refused, Outcome::refused);
    // window:close is not granted by the capability, so it is refused with the shell's text and no
    // component is called.
    EXPECT_EQ(answer.rejected, "window:close not allowed. Command not found or not granted by the window's permissions");
    EXPECT_EQ(f.components.size(), 1u);
    EXPECT_TRUE(f.commands.empty());  // component names never reach the command handler
}

TEST(Channel, PercentDecoding) {
    EXPECT_EQ(percent_decode("dialog%3Aopen"), "dialog:open");
    // Lower-case hex digits are accepted, and an escaped slash decodes to "/".
    EXPECT_EQ(percent_decode("a%2fb"), "a/b");
    // A truncated escape, non-hex digits and an escape that decodes to a NUL byte all fail rather
    // than pass through.
    EXPECT_FALSE(percent_decode("bad%4"));
    EXPECT_FALSE(percent_decode("bad%zz"));
    EXPECT_FALSE(percent_decode("nul%00"));
}

}  // namespace
}  // namespace nimbrel::shell
