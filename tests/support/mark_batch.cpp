/*
 * Runs mark_batch against a FakeApp as the command would, then returns its results with the
 * "mark-progress" events it emitted. When the whole batch fails, a non-fatal test failure is
 * recorded and the results are empty.
 */
#include "support/mark_batch.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace nimbrel::test {

const MarkJobOptions DEFAULT_MARK{.marker_ids = {"synthetic-performer"}};

MarkBatch mark(std::vector<std::string> paths, const MarkJobOptions& options) {
    return mark(std::move(paths), options, real_tools());
}

MarkBatch mark(std::vector<std::string> paths, const MarkJobOptions& options, const ToolPaths& tools) {
    FakeApp app;
    // The events are read only after mark_batch returns, so they hold every event the batch
    // emitted.
    auto results = mark_batch(app.handle, paths, options, tools);
    EXPECT_TRUE(results) << results.error();
    return {results.value_or(std::vector<MarkResult>{}), app.emitter.events("mark-progress")};
}

}  // namespace nimbrel::test
