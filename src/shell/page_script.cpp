#include "shell/page_script.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace nimbrel::shell {

namespace {

// page_script.js, filled in below. Its points are named, and the build fails if one is missing.
constexpr std::string_view script_template =
#include "page_script.inc"
    ;
constexpr std::string_view key_point = "__NIMBREL_INVOKE_KEY__";
constexpr std::string_view dev_point = "__NIMBREL_DEV_ORIGIN__";

constexpr bool occurs_once(std::string_view point) {
    auto at = script_template.find(point);
    return at != std::string_view::npos && script_template.find(point, at + 1) == std::string_view::npos;
}
static_assert(occurs_once(key_point), "page_script.js must hold __NIMBREL_INVOKE_KEY__ once");
static_assert(occurs_once(dev_point), "page_script.js must hold __NIMBREL_DEV_ORIGIN__ once");

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_script(std::string_view invoke_key, std::string_view dev_origin) {
    // The Z85 alphabet holds no quote or backslash, so the key fits a single-quoted literal.
    struct Fill { std::size_t at; std::string_view point; std::string value; };
    Fill fills[] = {
        {script_template.find(key_point), key_point, std::string(invoke_key)},
        {script_template.find(dev_point), dev_point, dev_origin.empty() ? std::string("null") : js_string(dev_origin)},
    };
    // Filled in from the end, so no value is ever searched for the other point.
    if (fills[0].at < fills[1].at) std::swap(fills[0], fills[1]);
    std::string out(script_template);
    for (const auto& fill : fills) out.replace(fill.at, fill.point.size(), fill.value);
    return out;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // The payload travels as a string literal and is parsed on the page, so no payload text can
    // become code.
    return "window.__shell && window.__shell.__emit(" + js_string(event) + ", " + js_string(payload_json) + ");";
}

}  // namespace nimbrel::shell
