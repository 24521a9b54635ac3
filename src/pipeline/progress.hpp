#pragma once
// Where every batch sends its progress: mark and unmark as "mark-progress", transcode as
// "transcode-progress", through the page's event emitter. A report that can't be delivered is
// dropped: the page only misses it, and the batch and its records go on unchanged. Safe to use
// from both workers of a batch at once, as the emitter is.
#include <cstdint>
#include <string_view>

#include "core/bridge.hpp"
#include "core/records.hpp"

namespace nimbrel {

class ProgressSink {
public:
    // Without an emitter every report goes nowhere (a batch run with no page to tell).
    explicit ProgressSink(EventEmitter* emitter = nullptr) : emitter_(emitter) {}

    void report(const MarkProgress& progress) const;
    void report(const TranscodeProgress& progress) const;

private:
    EventEmitter* emitter_;
};

// What one file's working stages (of marking and unmarking) are reported with.
struct StageContext {
    const ProgressSink* progress = nullptr;
    std::string_view path;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
};
// One "mark-progress" of that file at `stage`; nothing without a sink.
void emit_stage(const StageContext& context, MarkStage stage);

}  // namespace nimbrel
