#pragma once
// The platform's path rules, so callers never test for the platform themselves: which
// characters separate, which texts are absolute, how two spellings of one file compare, what a
// program file is called.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace nimbrel::platform {

bool is_separator(char c);

// Length of the root that begins an absolute path, its closing separator included where there
// is one ("/" here, "C:\" or "\\server\share\" on Windows); 0 for a path that is not absolute.
std::size_t root_length(std::string_view path);

inline bool is_absolute(std::string_view path) { return root_length(path) > 0; }

// Comparison key of a path: two spellings of one file on this platform give one key. Its
// lexical form (collapse_path); on Linux with its case, since the file system is case-sensitive
// and "\\" is an ordinary name character; on Windows every "\\" as "/", then lower case. Only
// compared, never opened.
std::string path_key(std::string_view path);

// The lexical form that keys share: after its first `keep` bytes (a root, kept as written), runs
// of separators are one and "." components go; a path that ended in a separator or "." keeps
// one. ".." stays: where a link comes before it, it names something else than the text says.
std::string collapse_path(std::string_view path, std::size_t keep);

// The spelling of an absolute path that a tool started by this program is given. On Windows it
// is the verbatim form the platform's own calls use ("\\?\C:\..."), so the tool's run time
// neither trims a name's trailing dots and spaces (reaching its twin) nor reads "COM1.jpg" or
// "nul.jpg" as a device; on Linux it is the path itself. Error (Windows): the path is no text.
std::expected<std::string, Error> tool_path(std::string_view path);

// The spelling a tool's program file is started by. The Windows ExifTool finds its own files
// through the ANSI name of its path, so where the path can't be named in the ANSI code page it
// gets the short (8.3) form; on Linux, and where the path can be named, the path itself.
// Error: a Chinese text naming the program's folder when it has no such short form.
std::expected<std::string, Error> program_path(std::string_view program);

// File name of the program `stem` ("exiftool" → "exiftool.exe" on Windows).
std::string executable_name(std::string_view stem);

// Whether `name` (one entry, no separator) is short enough for the file system: 255 bytes on
// Linux, 255 UTF-16 units on Windows, where the whole path has no limit of its own.
bool name_fits(std::string_view name);

// Whether an absolute path, or a link on the way to what it names, passes through a name whose
// meaning depends on the process that opens it ("/proc/self", "/proc/thread-self", "/dev/fd",
// "/dev/stdin", "/dev/stdout", "/dev/stderr"): opened by a tool it is another file, the tool's
// own output or input, than in this program. False for a path that can't be followed to its
// end, and always on Windows, which has no such names.
bool names_own_process(std::string_view path);

// Folder + entry with the platform's separator between, unless the folder already ends in one;
// an empty folder gives the name alone (a name relative to the working folder, as it was).
std::string join_path(std::string_view folder, std::string_view name);

// The folder that holds the path's last component (trailing separators ignored): "" when the
// path has no separator, the root ("/", "C:\\") for an entry of the root.
std::string parent_folder(std::string_view path);

}  // namespace nimbrel::platform
