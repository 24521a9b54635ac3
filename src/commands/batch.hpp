#pragma once
// The bodies of the mark page's and the inspect page's batch commands. Each runs on its task's
// thread: it decodes its arguments, makes the command's checks in their fixed order and then
// runs the batch's job, answering with the JSON array of records or one message.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"
#include "commands/task.hpp"
#include "error.hpp"
#include "records.hpp"

namespace nimbrel {

// The job of expand_and_probe: collect (limit 300, media extensions in folders), then one probe
// run over the whole list; ExifTool is not run for an empty list.
Result<std::vector<ProbeRecord>> probe_batch(std::span<const std::string> paths, const std::string& exiftool);

CommandAnswer expand_and_probe(const AppHandle& app, std::string_view args_json);
CommandAnswer mark_videos(const AppHandle& app, std::string_view args_json);
CommandAnswer unmark_videos(const AppHandle& app, std::string_view args_json);
CommandAnswer inspect_files(const AppHandle& app, std::string_view args_json);

}  // namespace nimbrel
