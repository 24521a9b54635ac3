#pragma once
// A transcode batch: one batch works in the process at a time, its files one after another,
// each probed, checked, encoded into a working file next to the source and moved onto a free
// "_h264"/"_h265" name. Progress goes to its sink from the batch's thread.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "pipeline/progress.hpp"
#include "core/records.hpp"
#include "transcode/encode.hpp"

namespace nimbrel {

inline constexpr std::string_view TRANSCODE_BUSY_TEXT = "已有转码任务在进行中，请等待完成或先取消";

// One result per path, in order; the busy text when another batch works (nothing is touched
// then and neither flag changes), a refusal. Both flags are clear when it returns, also by an
// exception.
Result<std::vector<TranscodeResult>> transcode_batch(const std::string& ffmpeg, std::span<const std::string> paths,
                                                     const EncodeSettings& settings, const ProgressSink& progress);

TranscodeResult failed_transcode_result(std::string path, std::optional<std::string> source_codec,
                                        std::string error);
// The record of a file whose transcode was called off: by the user, or by the program ending
// FFmpeg to close or to restart. `source_codec` when it was called off while encoding.
TranscodeResult cancelled_transcode_result(std::string path, std::optional<std::string> source_codec = std::nullopt);

}  // namespace nimbrel
