#pragma once
// What a process that was killed leaves behind, and the one rule by which a later process takes
// it away: entries named "{prefix}{pid}-{tail}{suffix}" in a known folder (the updater's download
// files, the argument-file folders with the argument files in them), which their process would
// have removed had it ended normally.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

enum class LeftoverKind { file, folder };
// counter: digits, as a process numbers its files; random: ASCII letters and digits.
enum class LeftoverTail { counter, random };

struct LeftoverPattern {
    std::string_view prefix;  // of the names, before "{pid}-"
    LeftoverTail tail;
    LeftoverKind kind;
    std::string_view suffix = {};  // of the names, after the tail
    // A folder's: the names its process writes in it, which go with it.
    const LeftoverPattern* contents = nullptr;
};

// ExifTool's argument files, in the private folder: "nimbrel-args-{pid}-{n}.txt".
inline constexpr LeftoverPattern argument_file_leftovers{"nimbrel-args-", LeftoverTail::counter, LeftoverKind::file,
                                                         ".txt"};
// The argument-file folders of private_temp_dir: "nimbrel-{pid}-{random}", with the argument
// files a killed process left in them.
inline constexpr LeftoverPattern private_dir_leftovers{"nimbrel-", LeftoverTail::random, LeftoverKind::folder, {},
                                                       &argument_file_leftovers};

// The name of the pattern that process `pid` gives the entry `tail` (the caller's counter or
// random text).
std::string leftover_name(const LeftoverPattern& pattern, std::uint32_t pid, std::string_view tail);

// The process id that a name of the pattern carries (decimal, not 0); none for any other name.
std::optional<std::uint32_t> leftover_pid(std::string_view name, const LeftoverPattern& pattern);

// Removes from `folder` each entry that the pattern names and that is, seen without following a
// link, a plain file (kind file) or a folder (kind folder) of this user, whose process is gone or
// is this one (callers sweep where they have none in use). A folder loses first the entries its
// pattern's `contents` names with the folder's process id, when they are plain files or links of
// this user (a link itself, never what it leads to), and goes only when it is then empty: anything
// else in it keeps it. A link in the swept folder is never followed nor removed, and a copy of the
// program still running keeps what it has. What can't be removed stays; the sweep never fails.
void remove_leftovers(const std::string& folder, const LeftoverPattern& pattern);

// The platform's parts of that rule (posix/ and win32/ leftovers.cpp).
// Whether a process of that id runs now, of this user or another.
bool process_running(std::uint32_t pid);
// Removes the entry `name` of `folder` if it is, seen without following a link, a plain file
// (or an empty folder) of this user; checked and removed through one handle where the platform
// has one, so nothing put at the name meanwhile is removed in its place. False when it stays.
bool remove_own_entry(const std::string& folder, std::string_view name, LeftoverKind kind);
// If the entry `name` of `folder` is, seen without following a link, a folder of this user:
// removes each entry in it that `contents` names with the id `pid` and that is a plain file or a
// link of this user (the link itself). The folder is reached through the handle that was checked
// (or held so that nobody can move it), never again by its name.
void remove_own_contents(const std::string& folder, std::string_view name, const LeftoverPattern& contents,
                         std::uint32_t pid);

}  // namespace nimbrel::platform
