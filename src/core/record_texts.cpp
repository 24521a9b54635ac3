// The texts the page reads for each enum value, and the end stage of each outcome.
#include "core/records.hpp"

namespace nimbrel {

// Each switch names every value and lets failed fall out to the return below, so a value outside
// the enum also reads as "failed".
std::string_view to_text(MarkStatus value) {
    switch (value) {
        case MarkStatus::success: return "success";
        case MarkStatus::already_marked: return "already_marked";
        case MarkStatus::failed: break;
    }
    return "failed";
}

std::string_view to_text(UnmarkStatus value) {
    switch (value) {
        case UnmarkStatus::success: return "success";
        case UnmarkStatus::not_marked: return "not_marked";
        case UnmarkStatus::failed: break;
    }
    return "failed";
}

std::string_view to_text(TranscodeStatus value) {
    switch (value) {
        case TranscodeStatus::success: return "success";
        case TranscodeStatus::skipped: return "skipped";
        case TranscodeStatus::cancelled: return "cancelled";
        case TranscodeStatus::failed: break;
    }
    return "failed";
}

// The stage texts already_marked and not_marked are the same words as the statuses they come from.
std::string_view to_text(MarkStage value) {
    switch (value) {
        case MarkStage::remuxing: return "remuxing";
        case MarkStage::writing: return "writing";
        case MarkStage::verifying: return "verifying";
        case MarkStage::done: return "done";
        case MarkStage::already_marked: return "already_marked";
        case MarkStage::not_marked: return "not_marked";
        case MarkStage::failed: break;
    }
    return "failed";
}

std::string_view to_text(TranscodeStage value) {
    switch (value) {
        case TranscodeStage::encoding: return "encoding";
        case TranscodeStage::done: return "done";
        case TranscodeStage::skipped: return "skipped";
        case TranscodeStage::cancelled: return "cancelled";
        case TranscodeStage::failed: break;
    }
    return "failed";
}

// Anything that isn't direct or remux reads as "unsupported", which is also ProbeRecord's default
// category.
std::string_view to_text(Category value) {
    switch (value) {
        case Category::direct: return "direct";
        case Category::remux: return "remux";
        case Category::unsupported: break;
    }
    return "unsupported";
}

// unknown, and any value not listed, gives "unknown".
std::string_view to_text(MediaKind value) {
    switch (value) {
        case MediaKind::video: return "video";
        case MediaKind::image: return "image";
        case MediaKind::unknown: break;
    }
    return "unknown";
}

// Only subject reads as "subject". Every other value gives "digitalSourceType", which is camelCase
// rather than the enumerator's snake_case name.
std::string_view to_text(MarkerField value) {
    return value == MarkerField::subject ? "subject" : "digitalSourceType";
}

// Maps a finished job's status to its last progress stage: success becomes done, already_marked
// keeps its own stage, and failed or any unlisted value becomes failed.
MarkStage end_stage(MarkStatus status) {
    switch (status) {
        case MarkStatus::success: return MarkStage::done;
        case MarkStatus::already_marked: return MarkStage::already_marked;
        case MarkStatus::failed: break;
    }
    return MarkStage::failed;
}

// Unmark shares MarkStage with mark, so its not_marked outcome has its own stage beside done and
// failed.
MarkStage end_stage(UnmarkStatus status) {
    switch (status) {
        case UnmarkStatus::success: return MarkStage::done;
        case UnmarkStatus::not_marked: return MarkStage::not_marked;
        case UnmarkStatus::failed: break;
    }
    return MarkStage::failed;
}

// Transcode outcomes map one to one, with success as done; skipped and cancelled keep their own
// stages.
TranscodeStage end_stage(TranscodeStatus status) {
    switch (status) {
        case TranscodeStatus::success: return TranscodeStage::done;
        case TranscodeStatus::skipped: return TranscodeStage::skipped;
        case TranscodeStatus::cancelled: return TranscodeStage::cancelled;
        case TranscodeStatus::failed: break;
    }
    return TranscodeStage::failed;
}

}  // namespace nimbrel
