#pragma once
// Semantic versions ("MAJOR.MINOR.PATCH", then an optional "-" and dot-separated pre-release
// identifiers of letters, digits and "-", then an optional "+" and build metadata), read one way
// for every check: the build's own version and the update server's.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbrel {

bool is_semantic_version(std::string_view text);

// MAJOR, MINOR and PATCH of a semantic version, by value; none when the text is not one or a
// number doesn't fit 64 bits.
std::optional<std::array<std::uint64_t, 3>> version_core(std::string_view text);

// Semantic-version order (pre-releases before their release, build metadata ignored, numbers by
// value); nothing when either text is not a semantic version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace nimbrel
