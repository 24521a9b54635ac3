#pragma once
// The command channel's rules, apart from the web view: which requests reach the command
// handler, which are refused, and which are dropped unanswered.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "settings/settings.hpp"

namespace nimbrel::shell {

inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view ipc_prefix = "/__ipc/";
inline constexpr std::string_view key_header = "X-Invoke-Key";

struct IpcRequest {
    std::string_view method;                 // "POST", "OPTIONS", ...
    std::string_view path;                   // "/__ipc/<command, percent-encoded>"
    std::optional<std::string_view> key;     // the key header, when present
    std::optional<std::string_view> origin;  // the Origin header, when present
    std::string_view page_uri;               // what the requesting web view shows
    bool from_main_view = false;
    std::string_view body;                   // JSON text; empty means no arguments
};

// The engine's commands: gives the responder back unused for a name it doesn't know, null when
// a command took it.
using CommandHandler = std::function<std::unique_ptr<Responder>(
    const AppHandle&, std::string_view command, std::string_view args_json, std::unique_ptr<Responder> responder)>;
// Operations of the shell's own components ("dialog:open"): answers through the responder.
using ComponentHandler = std::function<void(std::string_view command, std::string_view args_json,
                                            std::unique_ptr<Responder> responder)>;

struct ChannelOptions {
    std::string key;
    const settings::Capability* capability = nullptr;
    // The development server's origin ("http://127.0.0.1:1420") in a development-window build,
    // whose pages may call as the app's own do; empty in every other build.
    std::string dev_origin;
    CommandHandler commands;
    ComponentHandler components;
};

// What became of a request.
enum class Outcome { answered_preflight, refused, dropped, component, command, not_found };

struct Delivery {
    Outcome outcome;
    // The responder back, unused, when the request was dropped, so the caller can keep the
    // page's call pending for good; null for every other outcome.
    std::unique_ptr<Responder> pending;
};

class Channel {
public:
    explicit Channel(ChannelOptions options) : options_(std::move(options)) {}

    // Decides on one request. The responder is used for every outcome but `dropped`, which
    // gives it back untouched.
    Delivery deliver(const AppHandle& app, const IpcRequest& request, std::unique_ptr<Responder> responder) const;

private:
    ChannelOptions options_;
};

// "%XX" sequences decoded; nothing for a malformed one or a NUL.
std::optional<std::string> percent_decode(std::string_view text);

// Whether `uri` is a page of `origin` ("scheme://host[:port]", no trailing "/").
bool is_page_of(std::string_view origin, std::string_view uri);

// Whether `uri` is a page of the app's own origin.
inline bool is_app_page(std::string_view uri) { return is_page_of(app_origin, uri); }

// Whether `uri` is the app's own page or, when `dev_origin` is not empty, one of its server's.
bool is_own_page(std::string_view uri, std::string_view dev_origin);

}  // namespace nimbrel::shell
