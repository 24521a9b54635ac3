#pragma once
// The command handler: every page call that the window shell does not answer itself.
#include <memory>
#include <string_view>

#include "core/bridge.hpp"

namespace nimbrel {

// Dispatches one request by its exact command name. Called on the thread that delivered the
// request and never blocks it: `cancel_transcode` and `reveal_in_folder` answer before it
// returns; `get_app_info` (which waits for ExifTool) and the six batch commands take the
// responder into a thread of their own and answer from there. Gives the responder back unused
// for an unknown name, so the shell answers with its own "not found" text; null when a command
// took it.
std::unique_ptr<Responder> handle_invoke(const AppHandle& app, std::string_view command, std::string_view args_json,
                                         std::unique_ptr<Responder> responder);

}  // namespace nimbrel
