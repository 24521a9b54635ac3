#pragma once
// Why a command fails as a whole: what the batch functions, the pool and the command layer
// return. A single file's failure is no Error: the steps for one file give a text, which becomes
// the error of that file's record while the batch goes on. Each construction names its kind;
// the command layer passes it on.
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
    Kind kind;
    std::string message;

    // No conversion from a text: each failure says which kind it is.
    Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}
    static Error refused(std::string text) { return {Kind::refused, std::move(text)}; }
    static Error abnormal_end(std::string text) { return {Kind::abnormal_end, std::move(text)}; }

    bool operator==(const Error&) const = default;
};

// For test failure messages: the message, after "[abnormal end] " for that kind.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace nimbrel
