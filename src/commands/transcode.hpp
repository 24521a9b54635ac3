#pragma once
// Bodies of the transcode page's batch commands. The dispatcher calls each from a task thread
// (never the event-loop thread): it decodes `args_json`, runs the job on the calling thread and
// answers once through `responder`, with a JSON array or one message string.
#include <memory>
#include <string_view>

#include "bridge.hpp"

namespace nimbrel {

// `probe_transcode` {paths}: one TranscodeProbeRecord per collected video.
void probe_transcode_command(const AppHandle& app, std::string_view args_json, std::unique_ptr<Responder> responder);

// `transcode_videos` {paths, options}: one TranscodeResult per de-duplicated path. Sends
// "transcode-progress" through `app.emitter` while it works.
void transcode_videos_command(const AppHandle& app, std::string_view args_json, std::unique_ptr<Responder> responder);

}  // namespace nimbrel
