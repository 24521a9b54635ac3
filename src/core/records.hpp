#pragma once
// The records that cross between the page and the native side, with the texts of their enum
// values; their JSON forms are in records_json.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

enum class MarkStatus { success, already_marked, failed };
enum class UnmarkStatus { success, not_marked, failed };
enum class TranscodeStatus { success, skipped, failed, cancelled };
enum class MarkStage { remuxing, writing, verifying, done, already_marked, not_marked, failed };
enum class TranscodeStage { encoding, done, skipped, failed, cancelled };
enum class Category { direct, remux, unsupported };
enum class MediaKind { video, image, unknown };
enum class MarkerField { subject, digital_source_type };

std::string_view to_text(MarkStatus value);
std::string_view to_text(UnmarkStatus value);
std::string_view to_text(TranscodeStatus value);
std::string_view to_text(MarkStage value);
std::string_view to_text(TranscodeStage value);
std::string_view to_text(Category value);
std::string_view to_text(MediaKind value);
std::string_view to_text(MarkerField value);

// The stage that closes a file's progress: "done" for success, else the status itself.
MarkStage end_stage(MarkStatus status);
MarkStage end_stage(UnmarkStatus status);
TranscodeStage end_stage(TranscodeStatus status);

struct MarkerDescriptor {
    std::string id;
    MarkerField field = MarkerField::subject;
    std::string value;
    std::string label;
    std::string description;
    bool default_on = false;
};

struct AppInfo {
    std::string keyword;
    std::string version;
    bool exiftool_ok = false;
    bool ffmpeg_ok = false;
    std::optional<std::string> exiftool_version;
    std::vector<MarkerDescriptor> markers;
};

struct ProbeRecord {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> file_type;
    std::optional<double> duration_sec;
    std::vector<std::string> subjects;
    std::optional<std::string> digital_source_type;
    std::vector<std::string> marker_ids;
    Category category = Category::unsupported;
    MediaKind media_kind = MediaKind::unknown;
    std::optional<std::string> error;
};

struct MarkResult {
    std::string path;
    MarkStatus status = MarkStatus::failed;
    std::optional<std::string> output_path;
    std::vector<std::string> subjects;
    std::vector<std::string> marker_ids;
    bool remuxed = false;
    std::optional<std::string> note;
    std::optional<std::string> error;
};

struct UnmarkResult {
    std::string path;
    UnmarkStatus status = UnmarkStatus::failed;
    std::optional<std::string> output_path;
    std::vector<std::string> removed_marker_ids;
    std::optional<std::string> note;
    std::optional<std::string> error;
};

struct KeywordGroup {
    std::string source;
    std::vector<std::string> values;
};

struct TagEntry {
    std::string group;
    std::string name;
    std::string value;
};

struct InspectRecord {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> file_type;
    MediaKind media_kind = MediaKind::unknown;
    std::vector<KeywordGroup> keyword_groups;
    bool has_mark_keyword = false;
    std::uint64_t tag_count = 0;
    std::vector<TagEntry> all_tags;
    std::optional<std::string> error;
};

struct TranscodeProbeRecord {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::optional<double> duration_sec;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::optional<std::string> error;
};

struct TranscodeResult {
    std::string path;
    TranscodeStatus status = TranscodeStatus::failed;
    std::optional<std::string> output_path;
    std::optional<std::uint64_t> output_size;
    std::optional<std::string> source_codec;
    std::optional<std::string> note;
    std::optional<std::string> error;
};

struct MarkProgress {
    std::string path;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    MarkStage stage = MarkStage::writing;
};

struct TranscodeProgress {
    std::string path;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    TranscodeStage stage = TranscodeStage::encoding;
    std::optional<float> percent;
};

// Options of mark_videos as the page sent them; a missing key, or no options at all, takes its
// default here.
struct MarkOptions {
    bool remux_unsupported = true;
    bool overwrite_source = false;
    bool rename_overwrite = false;
    std::optional<std::vector<std::string>> marker_ids;  // none: the catalogue's defaults
};

// Where a mark job's result goes.
enum class MarkOutput {
    new_copy,          // a "_marked" copy beside the source
    overwrite,         // takes the source's name (the same-named MP4 for a remuxed file)
    rename_overwrite,  // a "_marked" name, and the source is deleted
};

// What a mark job works with once the command has resolved the options.
struct MarkJobOptions {
    std::vector<std::string> marker_ids;  // never empty, all known to the catalogue
    bool remux_unsupported = true;
    MarkOutput output = MarkOutput::new_copy;
};

// Options of transcode_videos; the texts are checked by the command, not here.
struct TranscodeOptions {
    std::string target_codec;
    std::optional<std::string> quality;
    std::optional<std::string> speed;
};

}  // namespace nimbrel
