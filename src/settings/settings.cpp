/*
 * Assembles the application context used at startup: identity, main window, the granted operation
 * list, icons, embedded assets and script digests, the Content-Security-Policy and updater
 * settings. Build-defined macros supply the login API base, update origin, update path and updater
 * key. Each URL is reduced to an origin by `origin_of` before it goes into the policy.
 * `build_app_context` refuses on the first failed check, whether a non-semantic version or a URL
 * with no usable origin. Builds defining `NIMBREL_DEV_WINDOW` add a development URL and policy
 * that also allow the development server.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/version.hpp"

// Build settings, defined by the build from its cache variables.
#ifndef NIMBREL_LOGIN_API_BASE
#error "NIMBREL_LOGIN_API_BASE must be set by the build"
#endif

namespace nimbrel::settings {

namespace {

// Each value is substituted from a build-defined macro; the login and update settings must be
// absolute URLs, or `build_app_context` refuses.
constexpr std::string_view login_api_base = NIMBREL_LOGIN_API_BASE;
constexpr std::string_view update_origin_setting = NIMBREL_UPDATE_ORIGIN;
constexpr std::string_view update_path = NIMBREL_UPDATE_PATH;
constexpr std::string_view updater_pubkey = NIMBREL_UPDATER_PUBKEY;
// The development server: Vite's port of frontend/vite.config.ts.
constexpr std::string_view dev_url = "http://127.0.0.1:1420/";

// Raw RGBA pixels, 4 bytes each, of a 32 × 32 icon; the static_assert rejects a generated include
// of any other size than 4096 bytes at compile time.
constexpr unsigned char window_icon[] = {
#include "window_icon.inc"
};
static_assert(sizeof(window_icon) == 32 * 32 * 4);

// Operation names of the granted default sets, by component.
constexpr std::array granted_operations = std::to_array<std::string_view>({
    // application information
    "app:bundle_type", "app:identifier", "app:name", "app:shell_version", "app:version",
    "app:register_listener", "app:remove_listener", "app:supports_multiple_windows",
    // events
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // images
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // menus
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:remove",
    "menu:remove_at", "menu:items", "menu:get", "menu:popup", "menu:text", "menu:set_text",
    "menu:set_icon", "menu:is_checked", "menu:set_checked", "menu:is_enabled", "menu:set_enabled",
    "menu:set_accelerator", "menu:set_as_app_menu", "menu:set_as_window_menu",
    "menu:set_as_help_menu", "menu:set_as_windows_menu",
    // paths
    "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join",
    "path:normalize", "path:resolve", "path:resolve_directory",
    // process
    "process:exit", "process:restart",
    // resources
    "resources:close",
    // tray
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_with_template", "tray:set_menu", "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path", "tray:set_title", "tray:set_tooltip", "tray:set_visible",
    // web views
    "webview:get_all_webviews", "webview:toggle_devtools", "webview:position", "webview:size",
    // window: queries only, and the title bar's maximize toggle
    "window:title", "window:theme", "window:inner_size", "window:outer_size",
    "window:inner_position", "window:outer_position", "window:current_monitor",
    "window:primary_monitor", "window:monitor_from_point", "window:available_monitors",
    "window:scale_factor", "window:cursor_position", "window:is_fullscreen", "window:is_minimized",
    "window:is_maximized", "window:is_focused", "window:is_decorated", "window:is_resizable",
    "window:is_maximizable", "window:is_minimizable", "window:is_closable", "window:is_visible",
    "window:is_enabled", "window:is_always_on_top", "window:get_all_windows",
    "window:activity_name", "window:scene_identifier", "window:toggle_maximize",
    // file dialog; confirm is the message box the page's confirm() is routed to
    "dialog:message", "dialog:confirm", "dialog:open", "dialog:save",
    // updater
    "updater:check", "updater:download", "updater:install", "updater:download_and_install",
#ifdef NIMBREL_AUTOMATION
    // test builds: lets the end-to-end tests send an event from a native thread and count the
    // dropped requests that still exist, and the benchmarks stand in for engine commands'
    // answers and replay a batch's events
    "automation:emit", "automation:dropped", "automation:stub", "automation:release", "automation:replay",
#endif
});

// connect-src lists 'self', then `extra_connect`, then the login and update origins separated by
// spaces. `extra_connect` must be empty or end with a space, or its last source would merge with
// the login origin.
std::string policy_line(std::string_view extra_connect, std::string_view login_origin, std::string_view update_origin) {
    std::string csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ";
    csp += extra_connect;
    csp += login_origin;
    csp += ' ';
    csp += update_origin;
    csp += "; img-src 'self' data:";
    return csp;
}

}  // namespace

// Reduces an absolute URL to scheme plus authority, lowercased, with any path, query or fragment
// dropped and the port kept. The scheme must be non-empty and contain only letters, digits, '+',
// '-' or '.'. Authorities that are empty or contain '@' user information are refused.
Result<std::string> origin_of(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return refusal("not an absolute URL: " + std::string(url));
    std::string_view scheme = url.substr(0, sep);
    if (!std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return refusal("bad scheme in URL: " + std::string(url));
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return refusal("no host in URL: " + std::string(url));
    std::string origin;
    for (char c : scheme) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin += "://";
    for (char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

std::string production_policy(std::string_view login_origin, std::string_view update_origin) {
    return policy_line("", login_origin, update_origin);
}

// Allows both the WebSocket and HTTP forms of the development host; the trailing space keeps it
// apart from the login origin in `policy_line`.
std::string development_policy(std::string_view login_origin, std::string_view update_origin,
                               std::string_view dev_host) {
    std::string sources = "ws://" + std::string(dev_host) + " http://" + std::string(dev_host) + " ";
    return policy_line(sources, login_origin, update_origin);
}

// Exact string match over the granted list, e.g. "window:title" passes but "window:set_title" does
// not.
bool permitted(const Capability& capability, std::string_view command) {
    return std::ranges::find(capability.granted, command) != capability.granted.end();
}

// Fills the context first, then validates, returning the first refusal met.
Result<AppContext> build_app_context() {
    AppContext ctx{
        .identity = {.product_name = "QorinToolbox",
                     .version = NIMBREL_VERSION,
                     .identifier = "com.qorin.toolbox",
                     .authors = "qorin",
                     .description = "澜禾工具箱：媒体合规标签等内部效率工具集合",
                     .package_name = "nimbrel"},
        .window = {.label = "main",
                   .address = "index.html",
                   .title = "澜禾工具箱",
                   .width = 1120,
                   .height = 780,
                   .min_width = 920,
                   .min_height = 640},
        .capability = {.window = "main",
                       .granted = {granted_operations.begin(), granted_operations.end()}},
        .icons = {.bundle = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                             "icons/icon.icns", "icons/icon.ico"},
                  .window_rgba = window_icon},
        .assets = embedded_assets(),
        .script_digests = embedded_script_digests(),
    };
    if (!is_semantic_version(ctx.identity.version))
        return refusal("version is not a semantic version: " + std::string(ctx.identity.version));
    auto login = origin_of(login_api_base);
    if (!login) return std::unexpected(std::move(login.error()));
    auto update = origin_of(update_origin_setting);
    if (!update) return std::unexpected(std::move(update.error()));
    ctx.csp = production_policy(*login, *update);
#ifdef NIMBREL_DEV_WINDOW
    auto dev = origin_of(dev_url);
    if (!dev) return std::unexpected(std::move(dev.error()));
    std::string_view dev_host = std::string_view(*dev).substr(dev->find("://") + 3);
    ctx.development = Development{.url = std::string(dev_url),
                                  .origin = *dev,
                                  .csp = development_policy(*login, *update, dev_host)};
#endif
    // The `{{target}}` and `{{arch}}` tokens are left literal in the endpoint string.
    ctx.updater = {.endpoint = *update + std::string(update_path) +
                               "?type=qorin_toolbox&target={{target}}&arch={{arch}}",
                   .public_key = std::string(updater_pubkey),
                   .install_mode = "passive"};
    return ctx;
}

}  // namespace nimbrel::settings
