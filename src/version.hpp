#pragma once
// Semantic versions ("MAJOR.MINOR.PATCH", then an optional "-" and dot-separated pre-release
// identifiers of letters, digits and "-", then an optional "+" and build metadata), read one way
// for every check: the build's own version and the update server's.
#include <compare>
#include <optional>
#include <string_view>

namespace nimbrel {

bool is_semantic_version(std::string_view text);

// Semantic-version order (pre-releases before their release, build metadata ignored, numbers by
// value); nothing when either text is not a semantic version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace nimbrel
