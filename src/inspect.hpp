#pragma once
// Read-only inspection: every tag ExifTool reports for up to 50 files, in one run, with the
// keyword-bearing tags picked out and the compliance keyword looked for.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "records.hpp"

namespace nimbrel {

// Tag values are shown cut to this many characters, then "…".
inline constexpr std::size_t TAG_VALUE_LIMIT = 300;

// Blocking: collects the paths, runs ExifTool once and gives one record per collected path, in
// order; or the refusal of the whole call.
Result<std::vector<InspectRecord>> inspect_batch(const std::string& exiftool, std::span<const std::string> paths);

// The record of a file that ExifTool did not report on.
InspectRecord failed_inspect_record(const std::string& path, std::string error);

// The record of one file from its object in ExifTool's "-j -G1 -a" output.
InspectRecord inspect_record(const std::string& path, const nlohmann::json& object);

// Builds the records from ExifTool's standard output (already decoded); the error is the
// parse-failure message.
std::expected<std::vector<InspectRecord>, std::string> inspect_records(std::span<const std::string> paths,
                                                                       std::string_view exiftool_stdout);

// A number as it is shown: integers in plain decimal, others in shortest round-trip form.
std::string number_text(const nlohmann::json& number);

// `text` cut to `limit` Unicode characters, with "…" appended when something was cut.
std::string cut_text(std::string text, std::size_t limit = TAG_VALUE_LIMIT);

}  // namespace nimbrel
