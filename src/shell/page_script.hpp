#pragma once
#include <string>
#include <string_view>

namespace nimbrel::shell {

// The script injected at document start of the app's page: defines window.__shell with
// invoke(cmd, args) and listen(event, handler), and carries this launch's key in a closure.
// `dev_origin`: a development-window build's server, whose pages get it too; empty otherwise.
std::string page_script(std::string_view invoke_key, std::string_view dev_origin = {});

// Script the native side runs to hand an event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace nimbrel::shell
