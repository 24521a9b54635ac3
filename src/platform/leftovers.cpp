#include "platform/leftovers.hpp"

#include <algorithm>
#include <charconv>

#include "platform/fs.hpp"

namespace nimbrel::platform {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter_or_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::uint32_t> leftover_pid(std::string_view name, const LeftoverPattern& pattern) {
    if (!name.starts_with(pattern.prefix)) return std::nullopt;
    std::string_view rest = name.substr(pattern.prefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    const std::string_view pid_text = rest.substr(0, dash), tail = rest.substr(dash + 1);
    if (!std::ranges::all_of(pid_text, ascii_digit)) return std::nullopt;
    const bool tail_fits = pattern.tail == LeftoverTail::counter ? std::ranges::all_of(tail, ascii_digit)
                                                                 : std::ranges::all_of(tail, ascii_letter_or_digit);
    if (tail.empty() || !tail_fits) return std::nullopt;
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid == 0) return std::nullopt;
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
        if (*pid != self && process_running(*pid)) continue;
        remove_own_entry(folder, entry.name, pattern.kind);
    }
}

}  // namespace nimbrel::platform
