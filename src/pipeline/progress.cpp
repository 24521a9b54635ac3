/*
 * Turns progress values into JSON events for the page; with no emitter, or when sending throws,
 * the report is dropped and the caller never sees a failure.
 */
#include "pipeline/progress.hpp"

#include "core/records_json.hpp"

namespace nimbrel {

namespace {

template <class Progress>
void send(EventEmitter* emitter, std::string_view event, const Progress& progress) {
    if (!emitter) return;
    // Catches everything, a failing to_json included, so a report can't escape into run_pool's
    // worker and end that worker abnormally.
    try {
        emitter->emit(event, to_json(progress));
    } catch (...) {
        // The page may be gone; the batch goes on either way.
    }
}

}  // namespace

void ProgressSink::report(const MarkProgress& progress) const { send(emitter_, "mark-progress", progress); }

void ProgressSink::report(const TranscodeProgress& progress) const {
    send(emitter_, "transcode-progress", progress);
}

void emit_stage(const StageContext& context, MarkStage stage) {
    if (!context.progress) return;
    context.progress->report(MarkProgress{.path = std::string(context.path), .index = context.index,
                                          .total = context.total, .stage = stage});
}

}  // namespace nimbrel
