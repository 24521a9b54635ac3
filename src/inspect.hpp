#pragma once
// Read-only inspection: every tag ExifTool reports for a batch of files, in one run, with the
// keyword-bearing tags picked out and the compliance keyword looked for.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace nimbrel {

// Blocking: runs ExifTool once over `files` (the command's collected list; none for an empty
// one) and gives one record per file, in order; or the refusal of the whole call.
Result<std::vector<InspectRecord>> inspect_batch(const std::string& exiftool, std::span<const std::string> files);

// Builds the records from ExifTool's standard output (already decoded); the error is the
// parse-failure message.
Result<std::vector<InspectRecord>> inspect_records(std::span<const std::string> paths,
                                                   std::string_view exiftool_stdout);

}  // namespace nimbrel
