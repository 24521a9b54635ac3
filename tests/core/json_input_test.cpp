/*
 * Checks that read_json limits nesting to 64 levels, whatever mix of arrays and objects builds
 * that depth, and reports a too_deep fault above it. Malformed text and numbers beyond a double
 * get their own fault kinds. Input that passes comes back as the same value the JSON library
 * itself parses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_input.hpp"

using namespace nimbrel;

namespace {

// arrays(3) is "[[[]]]": one level per bracket pair.
std::string arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// {"a":{"a":…{"a":1}…}}
std::string objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(levels, '}');
    return text;
}

}  // namespace

TEST(ReadJson, NestingIsBoundAtSixtyFourLevels) {
    using Kind = JsonFault::Kind;
    struct Case {
        std::string name, text;
        std::optional<Kind> fault;
    };
    // Ten thousand empty arrays side by side inside one array reach a depth of only two, so the
    // limit counts depth and not how many containers there are.
    std::string wide = "[[]";
    for (int i = 1; i < 10000; ++i) wide += ",[]";
    wide += "]";
    // The enclosing object adds one level, so 64 arrays inside it make 65 and fail, while 63
    // inside an object make 64 and pass.
    const std::string deep_member = R"({"version":"1.0.0","x":)" + arrays(64) + "}";
    for (const auto& c : std::vector<Case>{
             {"a scalar", "7", std::nullopt},
             {"64 arrays", arrays(64), std::nullopt},
             {"64 objects", objects(64), std::nullopt},
             {"65 arrays", arrays(65), Kind::too_deep},
             {"65 objects", objects(65), Kind::too_deep},
             {"a member 64 deep inside an object", deep_member, Kind::too_deep},
             {"a member 63 deep inside an object", R"({"x":)" + arrays(63) + "}", std::nullopt},
             {"100,000 arrays", arrays(100000), Kind::too_deep},
             {"100,000 open brackets and no close", std::string(100000, '['), Kind::too_deep},
             {"10,000 empty arrays side by side", wide, std::nullopt},
             {"not JSON", "{not json", Kind::invalid},
             {"two values", "[] []", Kind::invalid},
             {"a number beyond a double", "[1e999]", Kind::out_of_range},
         }) {
        auto read = read_json(c.text);
        if (!c.fault) {
            EXPECT_TRUE(read) << c.name << ": " << read.error().message;
            continue;
        }
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, *c.fault) << c.name << ": " << read.error().message;
        if (*c.fault == Kind::too_deep) {
            // Every too-deep case gets the same message, including unclosed brackets that would
            // otherwise be invalid JSON: the depth fault is raised before the end of the input is
            // reached.
            EXPECT_EQ(read.error().message, "nested deeper than 64 levels") << c.name;
        }
    }
}

TEST(ReadJson, KeepsTheValueAsTheLibraryReadsIt) {
    auto read = read_json(R"( {"b":[1,-2,3.5,"t",null,true],"a":{"c":{}}} )");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, nlohmann::json::parse(R"({"a":{"c":{}},"b":[1,-2,3.5,"t",null,true]})"));
    // 1 reads as an unsigned number and -2 as a signed integer, the number kinds the library
    // itself assigns.
    EXPECT_TRUE((*read)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*read)["b"][1].is_number_integer());
}
