#pragma once
// What a process that was killed leaves behind, and the one rule by which a later process takes
// it away: entries named "{prefix}{pid}-{tail}" in a known folder (the updater's download files,
// the argument-file folders), which their process would have removed had it ended normally.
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
};

// The argument-file folders of private_temp_dir: "nimbrel-{pid}-{random}".
inline constexpr LeftoverPattern private_dir_leftovers{"nimbrel-", LeftoverTail::random, LeftoverKind::folder};

// The process id that a name of the pattern carries (decimal, not 0); none for any other name.
std::optional<std::uint32_t> leftover_pid(std::string_view name, const LeftoverPattern& pattern);

// Removes from `folder` each entry that the pattern names and that is, seen without following a
// link, a plain file (kind file) or an empty folder (kind folder) of this user, whose process is
// gone or is this one (callers sweep where they have none in use). A link is never followed nor
// removed, a folder with anything in it stays, and a copy of the program still running keeps
// what it has. What can't be removed stays; the sweep never fails.
void remove_leftovers(const std::string& folder, const LeftoverPattern& pattern);

// The platform's parts of that rule (posix/ and win32/ leftovers.cpp).
// Whether a process of that id runs now, of this user or another.
bool process_running(std::uint32_t pid);
// Removes the entry `name` of `folder` if it is, seen without following a link, a plain file
// (or an empty folder) of this user; checked and removed through one handle where the platform
// has one, so nothing put at the name meanwhile is removed in its place. False when it stays.
bool remove_own_entry(const std::string& folder, std::string_view name, LeftoverKind kind);

}  // namespace nimbrel::platform
