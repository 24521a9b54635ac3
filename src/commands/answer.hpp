#pragma once
// How a batch command answers from its job's result: the records as one JSON array, or the
// job's error as it stands, its kind decided where it happened.
#include <span>
#include <utility>
#include <vector>

#include "commands/task.hpp"
#include "error.hpp"
#include "records.hpp"

namespace nimbrel {

template <class Record>
CommandAnswer records_answer(Result<std::vector<Record>> records) {
    if (!records) return std::unexpected(std::move(records.error()));
    return to_json(std::span<const Record>(*records));
}

}  // namespace nimbrel
