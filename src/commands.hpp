#pragma once
// The command handler: every page call that the window shell does not answer itself.
#include <memory>
#include <string_view>

#include "bridge.hpp"

namespace nimbrel {

// Dispatches one request by its exact command name. Called on the thread that delivered the
// request; batch commands answer later from a task. Returns false for an unknown name, in which
// case `responder` has not been used and the shell answers with its own "not found" text.
bool handle_invoke(const AppHandle& app, std::string_view command, std::string_view args_json,
                   std::unique_ptr<Responder>& responder);

}  // namespace nimbrel
