#pragma once
// The bodies of the mark page's and the inspect page's batch commands. Each runs on its task's
// thread: it decodes its arguments, makes the command's checks in their fixed order and then
// runs the batch's job, answering with the JSON array of records or one message.
#include <string_view>

#include "core/bridge.hpp"
#include "commands/task.hpp"

namespace nimbrel {

CommandAnswer expand_and_probe(const AppHandle& app, std::string_view args_json);
CommandAnswer mark_videos(const AppHandle& app, std::string_view args_json);
CommandAnswer unmark_videos(const AppHandle& app, std::string_view args_json);
CommandAnswer inspect_files(const AppHandle& app, std::string_view args_json);

}  // namespace nimbrel
