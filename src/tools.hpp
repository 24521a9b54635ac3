#pragma once
// Where the external tools live, and the built-in marker catalogue.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"
#include "records.hpp"

namespace nimbrel {

inline constexpr std::string_view COMPLIANCE_KEYWORD = "contains-synthetic-performer";

struct ToolPaths {
    std::optional<std::string> exiftool;
    std::optional<std::string> ffmpeg;
};

// Looks afresh in the application's resource directory each call: a tool that appears while
// the program runs is seen by the next command. Never fails; a missing tool is absent.
ToolPaths locate_tools(const AppHandle& app);

// The first base that holds <name>/<name> as a regular file (links followed).
std::optional<std::string> find_tool(std::span<const std::string> bases, std::string_view name);

// The catalogue, fixed and ordered; safe to read from any thread.
std::span<const MarkerDescriptor> marker_catalogue();
const MarkerDescriptor* find_marker(std::string_view id);

// Absent: the defaults. Empty: "请至少选择一种标记". Else every id must be a catalogue id
// (exact bytes); the list comes back as given, repetitions kept.
std::expected<std::vector<std::string>, std::string> resolve_marker_ids(
    const std::optional<std::vector<std::string>>& ids);

std::vector<std::string> default_marker_ids();

}  // namespace nimbrel
