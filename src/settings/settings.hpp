#pragma once
// The application's built-in settings: everything is fixed when the program is built, and
// nothing here reads a file, a variable or an argument.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "settings/assets.hpp"

namespace nimbrel::settings {

struct Identity {
    std::string_view product_name;
    std::string_view version;      // semantic version, reported to the page
    std::string_view identifier;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct WindowSettings {
    std::string_view label;
    std::string_view address;      // page path inside the embedded assets
    std::string_view title;
    int width = 0, height = 0;     // inner size, logical pixels
    int min_width = 0, min_height = 0;
    bool centred = true;
    bool file_drop = true;
    bool resizable = true;
};

struct UpdaterSettings {
    std::string endpoint;          // with {{target}} and {{arch}} still to fill in
    std::string public_key;        // Base64 of a minisign public-key file; never shown
    std::string_view install_mode;
};

// One capability: which window and pages it applies to, and the component operations it grants,
// each written "component:operation".
struct Capability {
    std::string_view window;
    bool local_pages_only = true;
    std::vector<std::string_view> granted;
};

struct Icons {
    std::vector<std::string_view> bundle;          // files under icons/
    std::span<const unsigned char> window_rgba;    // 32 x 32 RGBA, rows from the top
    int window_size = 32;
};

// Where a development-window build loads its page from: a local development server, whose
// answers come under the development policy. Only such a build has these settings, and a
// release build can't be configured as one.
struct Development {
    std::string url;               // the server's root, loaded instead of the embedded page
    std::string origin;            // "scheme://host:port" of that server
    std::string csp;               // the production policy, with the server's sources
};

struct AppContext {
    Identity identity;
    WindowSettings window;
    std::string csp;               // production policy, without script-src
    std::optional<Development> development;
    Capability capability;
    UpdaterSettings updater;
    Icons icons;
    std::span<const Asset> assets;
    std::span<const std::string_view> script_digests;
};

// Builds the whole context. Fails only when a built-in value does not parse (the version, a
// server address), with a message naming it.
Result<AppContext> build_app_context();

// "scheme://host[:port]" of an absolute URL, or nothing when it has no scheme or host.
Result<std::string> origin_of(std::string_view url);

// The production policy with the two server origins in connect-src.
std::string production_policy(std::string_view login_origin, std::string_view update_origin);

// The development policy: the production one with WebSocket and plain-HTTP access to the
// development server at `dev_host` ("host:port") in connect-src, right after 'self'.
std::string development_policy(std::string_view login_origin, std::string_view update_origin,
                               std::string_view dev_host);

// Whether the capability grants `command` ("component:operation").
bool permitted(const Capability& capability, std::string_view command);

}  // namespace nimbrel::settings
