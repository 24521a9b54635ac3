#pragma once
// The per-file work of unmarking, on the same skeleton as marking: re-probe, remove the markers
// found into a working copy in the job's own folder, check that none is left, replace the file
// whole with the copy, then give back the name it had before marking (drop "_marked" and a
// " (n)" counter after it) when that name is free.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "tools.hpp"

namespace nimbrel {

// As mark_batch: every file in list order, progress to the page, an abnormal end the only error.
Result<std::vector<UnmarkResult>> unmark_batch(const AppHandle& app, std::span<const std::string> paths,
                                               const ToolPaths& tools);

// The name a marked file had before marking: "clip" for "clip_marked" and "clip_marked (2)";
// none when the stem carries no "_marked" ending to drop.
std::optional<std::string> restored_stem(std::string_view stem);

}  // namespace nimbrel
