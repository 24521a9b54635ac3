#pragma once
// How the engine, the command layer and the shell say that something failed: a kind that says
// what happened, and the message. A batch's own failure is a command's answer; a single file's
// failure becomes its record's error at the edge of its job (job.hpp's record_text, the
// transcode's "cancelled"), while the batch goes on; the shell's message is the text its answer
// to the page gives. Each construction names its kind; the layers in between pass it on.
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel {

struct Error {
    enum class Kind {
        // The input or a check refused the call (bad arguments, a path a tool may not be given, a
        // file that isn't there); the message says why, naming the path or tool.
        refused,
        // A step failed: a tool, what it answered, the file system.
        failed,
        // The program ended the tool, or refused to start it, as it ended its tools to close or to
        // restart (platform::end_children); the message is the step's own text.
        ended_by_program,
        // The user called it off.
        cancelled,
        // The job failed as a whole by a fault of ours (its workers could not start or ended by an
        // exception); the task runner puts the command's prefix before the message.
        abnormal_end,
    };
    Kind kind;
    std::string message;

    // No conversion from a text: each failure says which kind it is.
    Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}
    static Error refused(std::string text) { return {Kind::refused, std::move(text)}; }
    static Error failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static Error ended_by_program(std::string text) { return {Kind::ended_by_program, std::move(text)}; }
    static Error cancelled(std::string text) { return {Kind::cancelled, std::move(text)}; }
    static Error abnormal_end(std::string text) { return {Kind::abnormal_end, std::move(text)}; }

    // The same kind with `prefix` before the message.
    Error prefixed(std::string_view prefix) && {
        message.insert(0, prefix);
        return std::move(*this);
    }

    bool operator==(const Error&) const = default;
};

// For test failure messages: the kind in brackets, then the message.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// For returning a failure of that kind from a function giving a Result.
inline std::unexpected<Error> refusal(std::string text) { return std::unexpected(Error::refused(std::move(text))); }
inline std::unexpected<Error> failure(std::string text) { return std::unexpected(Error::failed(std::move(text))); }

}  // namespace nimbrel
