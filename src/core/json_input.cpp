/*
 * Parses JSON through nlohmann's callback reader. The callback throws a private type when nesting
 * passes MAX_JSON_DEPTH, and that and the library's exceptions become JsonFault kinds.
 */
#include "core/json_input.hpp"

namespace nimbrel {

namespace {

using nlohmann::json;

struct TooDeep {};

}  // namespace

std::expected<json, JsonFault> read_json(std::string_view text) {
    // The callback's depth is the number of arrays and objects around the one that starts.
    const json::parser_callback_t bound = [](int depth, json::parse_event_t event, json&) {
        // The outermost value starts at depth 0, so level 64 starts at depth 63 and the 65th
        // nested level is the first refused.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= MAX_JSON_DEPTH)
            throw TooDeep{};
        return true;
    };
    try {
        return json::parse(text, bound);
    } catch (const TooDeep&) {
        return std::unexpected(JsonFault{JsonFault::Kind::too_deep,
                                         "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"});
    } catch (const json::out_of_range& e) {
        return std::unexpected(JsonFault{JsonFault::Kind::out_of_range, e.what()});
    } catch (const json::exception& e) {
        return std::unexpected(JsonFault{JsonFault::Kind::invalid, e.what()});
    }
}

}  // namespace nimbrel
