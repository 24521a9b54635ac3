#pragma once
// The one error value of the engine and the command layer: why a call fails as a whole. The
// engine decides the kind where the failure happens; the command layer passes it on.
#include <concepts>
#include <expected>
#include <iosfwd>
#include <string>
#include <utility>

namespace nimbrel {

struct Error {
    // refused: the input or a check refused the call (bad arguments, a path a tool may not be
    // given, a tool that could not run); the message says why, naming the path or tool.
    // abnormal_end: the job failed as a whole by a fault of ours (its workers could not start or
    // ended by an exception); the task runner puts the command's prefix before the message.
    enum class Kind { refused, abnormal_end };
    Kind kind = Kind::refused;
    std::string message;

    // A text alone is a refusal.
    template <class Text>
        requires std::convertible_to<Text, std::string>
    Error(Text&& text) : message(std::forward<Text>(text)) {}
    Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}
    static Error abnormal_end(std::string text) { return {Kind::abnormal_end, std::move(text)}; }

    bool operator==(const Error&) const = default;
};

// For test failure messages: the message, after "[abnormal end] " for that kind.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace nimbrel
