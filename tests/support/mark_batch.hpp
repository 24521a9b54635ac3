#pragma once
// A mark batch run as the command runs it, with the real tools unless told otherwise.
#include <string>
#include <vector>

#include "pipeline/mark.hpp"
#include "support/fake_bridge.hpp"

namespace nimbrel::test {

// The one marker the page selects by default.
extern const MarkJobOptions DEFAULT_MARK;

struct MarkBatch {
    std::vector<MarkResult> results;
    std::vector<Event> events;  // the batch's "mark-progress" events
};

// Fails the test when the batch fails as a whole, and then gives no results.
MarkBatch mark(std::vector<std::string> paths, const MarkJobOptions& options = DEFAULT_MARK);
MarkBatch mark(std::vector<std::string> paths, const MarkJobOptions& options, const ToolPaths& tools);

}  // namespace nimbrel::test
