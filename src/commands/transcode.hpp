#pragma once
// Bodies of the transcode page's batch commands. Each is called from a task thread (never the
// event-loop thread), decodes `args_json`, runs its job on the calling thread and gives the
// answer: the JSON array, or the rejection's one message text. A fault inside the job becomes
// the command's own abnormal-end rejection; nothing escapes.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bridge.hpp"

namespace nimbrel {

// `probe_transcode` {paths}: one TranscodeProbeRecord per collected video.
std::expected<std::string, std::string> probe_transcode(const AppHandle& app, std::string_view args_json);

// `transcode_videos` {paths, options}: one TranscodeResult per de-duplicated path. Sends
// "transcode-progress" through `app.emitter` while it works.
std::expected<std::string, std::string> transcode_videos(const AppHandle& app, std::string_view args_json);

// The same, answering once through `responder`.
void probe_transcode_command(const AppHandle& app, std::string_view args_json, std::unique_ptr<Responder> responder);
void transcode_videos_command(const AppHandle& app, std::string_view args_json, std::unique_ptr<Responder> responder);

}  // namespace nimbrel
