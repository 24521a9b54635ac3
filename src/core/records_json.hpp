#pragma once
// The JSON forms of the records in records.hpp.
// One hand-written writer serves every answer and payload: keys in a fixed order, every key
// always written (absent as null, empty lists as []), only '"', '\\' and controls escaped.
#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace nimbrel {

// Appends a JSON string literal.
void write_json_string(std::string& out, std::string_view text);
// Shortest round-trip decimal; whole values keep ".0"; null when not finite.
void write_json_number(std::string& out, double value);
void write_json_number(std::string& out, float value);

void write_json(std::string& out, const MarkerDescriptor& record);
void write_json(std::string& out, const AppInfo& record);
void write_json(std::string& out, const ProbeRecord& record);
void write_json(std::string& out, const MarkResult& record);
void write_json(std::string& out, const UnmarkResult& record);
void write_json(std::string& out, const KeywordGroup& record);
void write_json(std::string& out, const TagEntry& record);
void write_json(std::string& out, const InspectRecord& record);
void write_json(std::string& out, const TranscodeProbeRecord& record);
void write_json(std::string& out, const TranscodeResult& record);
void write_json(std::string& out, const MarkProgress& record);
void write_json(std::string& out, const TranscodeProgress& record);

std::string to_json(const AppInfo& record);
std::string to_json(const MarkerDescriptor& record);
std::string to_json(const ProbeRecord& record);
std::string to_json(const MarkResult& record);
std::string to_json(const UnmarkResult& record);
std::string to_json(const InspectRecord& record);
std::string to_json(const TranscodeProbeRecord& record);
std::string to_json(const TranscodeResult& record);
std::string to_json(const MarkProgress& record);
std::string to_json(const TranscodeProgress& record);

// Batch answers: "[" records joined by "," "]".
std::string to_json(std::span<const ProbeRecord> records);
std::string to_json(std::span<const MarkResult> records);
std::string to_json(std::span<const UnmarkResult> records);
std::string to_json(std::span<const InspectRecord> records);
std::string to_json(std::span<const TranscodeProbeRecord> records);
std::string to_json(std::span<const TranscodeResult> records);
std::string to_json(std::span<const MarkerDescriptor> records);

}  // namespace nimbrel
