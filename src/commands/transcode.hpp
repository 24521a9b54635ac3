#pragma once
// Bodies of the transcode page's batch commands. Each is called from a task thread (never the
// event-loop thread), decodes `args_json`, runs its job on the calling thread and gives the
// answer: the JSON array, or why it is rejected. A fault escaping the job is the task runner's
// to turn into the command's abnormal-end rejection.
#include <expected>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "commands/task.hpp"

namespace nimbrel {

// `probe_transcode` {paths}: one TranscodeProbeRecord per collected video.
CommandAnswer probe_transcode(const AppHandle& app, std::string_view args_json);

// `transcode_videos` {paths, options}: one TranscodeResult per de-duplicated path. Sends
// "transcode-progress" through `app.emitter` while it works.
CommandAnswer transcode_videos(const AppHandle& app, std::string_view args_json);


}  // namespace nimbrel
