#pragma once
// Path text helpers shared by every unit, on the platform's path rules (platform/path.hpp): on
// Linux "/" is the only separator, on Windows "\" and "/" both are. Names are bytes, turned into
// text lossily (invalid UTF-8 becomes U+FFFD) where they are shown.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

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

// A name that isn't UTF-8 (GBK bytes, as unzipping a Windows archive leaves them) can't travel to
// the page and back as JSON text: the page would hold it with U+FFFD and ask for a file that
// isn't there. Such a file is named as well as its text allows, told to be renamed, and left
// alone: no tool is given it.
inline constexpr std::string_view NAME_NOT_UTF8_TEXT = "文件名不是有效的 UTF-8 编码，无法处理，请重命名后重试";
inline constexpr std::string_view FOLDER_NOT_UTF8_TEXT =
    "所在文件夹名不是有效的 UTF-8 编码，无法处理，请重命名该文件夹后重试";

// Refused, NAME_NOT_UTF8_TEXT when the path's file name isn't valid UTF-8, FOLDER_NOT_UTF8_TEXT
// when only a folder above it isn't; none for a path that travels as text.
std::optional<Error> name_encoding_error(std::string_view path);

// What `path`, a text from the page that names nothing itself, stands for when it is the lossy
// form (each invalid UTF-8 sequence as U+FFFD) of names that aren't UTF-8: the path with those
// names, found among their folders' entries. None when the text names something, holds no U+FFFD,
// or no entry reads so. Costs nothing for a text without U+FFFD.
std::optional<std::string> name_behind_lossy_text(const std::string& path);

}  // namespace nimbrel
