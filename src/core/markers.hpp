#pragma once
// The built-in marker catalogue and every rule about markers: which ids a call may name, which
// markers a file's tags carry, and the tag values a selection writes or removes. Fixed data and
// pure functions, safe from any thread.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace nimbrel {

inline constexpr std::string_view COMPLIANCE_KEYWORD = "contains-synthetic-performer";

// The catalogue, fixed and ordered; built on first use, so readers running during static
// initialisation see it whole.
std::span<const MarkerDescriptor> marker_catalogue();
const MarkerDescriptor* find_marker(std::string_view id);

std::vector<std::string> default_marker_ids();

// Absent: the defaults. Empty: "请至少选择一种标记". Else every id must be a catalogue id
// (exact bytes); the list comes back as given, repetitions kept.
Result<std::vector<std::string>> resolve_marker_ids(
    const std::optional<std::vector<std::string>>& ids);

// The catalogue markers of `ids`, in the order given; ids that name none are passed over.
std::vector<MarkerDescriptor> selected_markers(std::span<const std::string> ids);

// Ids of the catalogue markers present, in catalogue order, each once; exact byte comparison.
std::vector<std::string> detect_markers(std::span<const std::string> subjects,
                                        const std::optional<std::string>& digital_source_type);

// True when every selected marker's id is among `ids` (exact bytes); true for no selection.
bool carries_all_markers(std::span<const MarkerDescriptor> selected, std::span<const std::string> ids);

// The values of the selected "subject" markers, each once, in the order first selected: what a
// job writes or removes is a set, however often the selection repeats a marker.
std::vector<std::string> marker_keywords(std::span<const MarkerDescriptor> selected);

// The DigitalSourceType value of the first selected marker of that field; none when none is.
std::optional<std::string> source_type_value(std::span<const MarkerDescriptor> selected);

}  // namespace nimbrel
