#pragma once
// How a command answers: a batch from its job's result (the records as one JSON array, or the
// job's error as it stands, its kind decided where it happened), through its task; a command
// that answers at once, through the responder itself.
#include <span>
#include <utility>
#include <vector>

#include "core/bridge.hpp"
#include "commands/task.hpp"
#include "core/error.hpp"
#include "core/records_json.hpp"

namespace nimbrel {

template <class Record>
CommandAnswer records_answer(const std::vector<Record>& records) {
    return to_json(std::span<const Record>(records));
}

template <class Record>
CommandAnswer records_answer(Result<std::vector<Record>> records) {
    if (!records) return std::unexpected(std::move(records.error()));
    return records_answer(*records);
}

// For the commands that answer at once; they are only ever refused, so no prefix comes before
// the message.
inline void answer_at_once(Responder& responder, CommandAnswer result) {
    if (result) responder.resolve(std::move(*result));
    else responder.reject(std::move(result.error().message));
}

}  // namespace nimbrel
