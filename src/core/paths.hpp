#pragma once
// Path text helpers shared by every unit, on the platform's path rules (platform/path.hpp): on
// Linux "/" is the only separator, on Windows "\" and "/" both are. Names are bytes, turned into
// text lossily (invalid UTF-8 becomes U+FFFD) where they are shown.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The last normal component (trailing "/" ignored), or none for "/", "", "." or a path ending
// in "..".
std::optional<std::string_view> file_name(std::string_view path);

// The file name as text, or the whole path (as text) when there is none.
std::string display_name(std::string_view path);

// Text after the last "." of a file name whose dot is not its first character; "" for a name
// ending in "."; none for a name without such a dot, for "..", or for no name at all.
std::optional<std::string_view> name_extension(std::string_view name);
std::optional<std::string_view> file_extension(std::string_view path);

// An extension as text in Unicode lower case (invalid UTF-8 becomes U+FFFD first).
std::string lowercase_extension(std::string_view extension);

// The file name without its last extension (".profile" is all stem), as text; none when the
// path has no file name.
std::optional<std::string> file_stem(std::string_view path);

// The folder that holds the path's last component: "" when the path has no separator, the root
// ("/", "C:\\") for an entry of the root.
std::string parent_folder(std::string_view path);

}  // namespace nimbrel
