/*
 * Applies the leftover naming rule: leftover_name builds "{prefix}{pid}-{tail}{suffix}",
 * leftover_pid parses it back, and remove_leftovers lists a folder, keeps the names whose process
 * is gone or is this one, and hands each to the platform's removal calls.
 */
#include "platform/leftovers.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/fs.hpp"

namespace nimbrel::platform {

namespace {

// The whole text is a number without sign or space (from_chars takes neither for an unsigned
// type), within the type's range.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12x", and out-of-range numbers fail through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool ascii_letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string leftover_name(const LeftoverPattern& pattern, std::uint32_t pid, std::string_view tail) {
    return std::string(pattern.prefix) + std::to_string(pid) + "-" + std::string(tail) + std::string(pattern.suffix);
}

std::optional<std::uint32_t> leftover_pid(std::string_view name, const LeftoverPattern& pattern) {
    // The size check keeps the substr below from going past the end where prefix and suffix
    // overlap in a short name.
    if (!name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix) ||
        name.size() < pattern.prefix.size() + pattern.suffix.size())
        return std::nullopt;
    std::string_view rest = name.substr(pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
    // The first dash splits pid from tail: "nimbrel-args-1234-7.txt" gives rest "1234-7", tail
    // "7", pid 1234; a tail holding a dash fails either tail test.
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view tail = rest.substr(dash + 1);
    const bool tail_fits = pattern.tail == LeftoverTail::counter
                               ? whole_number<std::uint64_t>(tail).has_value()
                               : !tail.empty() && std::ranges::all_of(tail, ascii_letter_or_digit);
    if (!tail_fits) return std::nullopt;
    auto pid = whole_number<std::uint32_t>(rest.substr(0, dash));
    // A pid of 0 is no process, so such a name is not taken.
    if (!pid || *pid == 0) return std::nullopt;
    return pid;
}

void remove_leftovers(const std::string& folder, const LeftoverPattern& pattern) {
    auto entries = list_dir(folder);
    if (!entries) return;
    const std::uint32_t self = process_id();
    for (const DirEntry& entry : *entries) {
        const auto pid = leftover_pid(entry.name, pattern);
        if (!pid) continue;
        // The listing's kind spares a look at what is plainly something else; the removal
        // checks again on what it removes.
        const FileKind wanted = pattern.kind == LeftoverKind::file ? FileKind::regular : FileKind::directory;
        if (entry.kind != wanted) continue;
        // This process's own entries are swept too.
        if (*pid != self && process_running(*pid)) continue;
        // The folder's contents go first, so that it can be empty when its own removal is tried.
        if (pattern.contents) remove_own_contents(folder, entry.name, *pattern.contents, *pid);
        remove_own_entry(folder, entry.name, pattern.kind);
    }
}

}  // namespace nimbrel::platform
