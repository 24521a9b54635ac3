#pragma once
// JSON the program did not make (the update server's answer, the page's command arguments,
// ExifTool's output), read with its nesting bounded. The library's reader and its destructor
// don't recurse, but copying, printing and comparing a value recurse once per level: a value
// nested 100,000 deep would overflow the stack in our hands. No answer we read needs 64 levels.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel {

inline constexpr int MAX_JSON_DEPTH = 64;  // arrays and objects, the outermost counting as 1

struct JsonFault {
    enum class Kind {
        invalid,       // not JSON
        out_of_range,  // JSON, with a number beyond a double's range
        too_deep,      // JSON nested deeper than MAX_JSON_DEPTH
    };
    Kind kind = Kind::invalid;
    std::string message;  // the reader's description, or "nested deeper than 64 levels"
};

// The value of `text`, which must be one JSON value (surrounding white space allowed). Reading
// stops at the first array or object past the bound.
std::expected<nlohmann::json, JsonFault> read_json(std::string_view text);

}  // namespace nimbrel
