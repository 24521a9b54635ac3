#pragma once
// Read-only inspection: every tag ExifTool reports for up to INSPECT_BATCH_LIMIT files
// (collect.hpp), in one run, with the
// keyword-bearing tags picked out and the compliance keyword looked for.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace nimbrel {

// Blocking: collects the paths, runs ExifTool once and gives one record per collected path, in
// order; or the refusal of the whole call.
Result<std::vector<InspectRecord>> inspect_batch(const std::string& exiftool, std::span<const std::string> paths);

// Builds the records from ExifTool's standard output (already decoded); the error is the
// parse-failure message.
Result<std::vector<InspectRecord>> inspect_records(std::span<const std::string> paths,
                                                   std::string_view exiftool_stdout);

}  // namespace nimbrel
