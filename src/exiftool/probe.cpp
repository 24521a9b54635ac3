#include "exiftool/probe.hpp"

#include <cstdint>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "exiftool/answer.hpp"
#include "exiftool/options.hpp"
#include "core/markers.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

constexpr NotArrayText NOT_ARRAY{.text = "expected a JSON array, found ", .names_type = true};

}  // namespace

std::optional<double> duration_seconds(const nlohmann::json& duration) {
    if (duration.is_number()) return duration.get<double>();
    if (!duration.is_string()) return std::nullopt;
    const std::string text = platform::trim(duration.get_ref<const std::string&>());
    std::string_view view = text;

    if (view.size() >= 2 && view.ends_with(" s")) {
        view.remove_suffix(2);
        return parse_decimal(platform::trim(view));
    }
    std::size_t first = view.find(':');
    if (first != std::string_view::npos) {
        std::size_t second = view.find(':', first + 1);
        if (second != std::string_view::npos && view.find(':', second + 1) == std::string_view::npos) {
            auto hours = parse_decimal(view.substr(0, first));
            auto minutes = parse_decimal(view.substr(first + 1, second - first - 1));
            auto seconds = parse_decimal(view.substr(second + 1));
            if (!hours || !minutes || !seconds) return std::nullopt;
            return *hours * 3600 + *minutes * 60 + *seconds;
        }
    }
    return parse_decimal(view);
}

std::string normalize_file_type(std::string_view file_type) {
    std::string key = platform::to_upper(platform::trim(file_type));
    if (key == "JPG") return "JPEG";
    if (key == "TIF") return "TIFF";
    return key;
}

ContainerClass classify_container(const std::optional<std::string>& file_type, std::string_view path) {
    std::string key;
    if (file_type) {
        key = normalize_file_type(*file_type);
    } else if (auto extension = file_extension(path)) {
        key = normalize_file_type(platform::lossy_utf8(*extension));
    }
    struct Row {
        std::string_view key;
        ContainerClass kind;
    };
    static constexpr ContainerClass image{Category::direct, MediaKind::image};
    static constexpr ContainerClass video{Category::direct, MediaKind::video};
    static constexpr ContainerClass remux{Category::remux, MediaKind::video};
    static constexpr Row table[] = {
        {"JPEG", image}, {"WEBP", image}, {"TIFF", image}, {"HEIC", image}, {"AVIF", image},
        {"PNG", image},  {"GIF", image},  {"JXL", image},  {"MP4", video},  {"MOV", video},
        {"M4V", video},  {"3GP", video},  {"3G2", video},  {"MKV", remux},
        {"FLV", remux},  {"MTS", remux},  {"M2T", remux},  {"TS", remux},   {"WEBM", remux},
        {"M2TS", remux}, {"MPEG-TS", remux},
        // ExifTool can't write RIFF video at all ("Can't write RIFF files"): an AVI is marked
        // through its MP4 copy, as an MKV is.
        {"AVI", remux},
        // The names ExifTool gives a file of a listed image format by what it holds or how it is
        // named; it writes each of them as that format. A WebP with a VP8X header (alpha,
        // animation, or any metadata, so every WebP once marked) is "Extended WEBP", one coded
        // losslessly gets " (lossless)".
        {"EXTENDED WEBP", image}, {"WEBP (LOSSLESS)", image}, {"EXTENDED WEBP (LOSSLESS)", image},
        {"APNG", image},                                  // animated PNG
        {"JPS", image}, {"MPO", image},                   // stereo and multi-picture JPEG
        {"INSP", image}, {"THM", image},                  // a 360° camera's JPEG, a video's JPEG thumbnail
        {"HEIF", image}, {"HEICS", image}, {"HEIFS", image},  // HEIF still and sequence brands
        // Not "JXL Codestream": ExifTool writes a bare codestream only when told to wrap it in a
        // container (a minor error otherwise), so it stays unsupported.
    };
    for (const auto& row : table)
        if (row.key == key) return row.kind;
    return {};
}

Result<std::vector<ProbeRecord>> probe_files(const std::string& exiftool, std::span<const std::string> paths) {
    auto answer = read_exiftool_answer(exiftool, paths, probe_args, NOT_ARRAY);
    if (!answer) return std::unexpected(std::move(answer.error()));

    std::vector<ProbeRecord> records;
    records.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        ProbeRecord record{.path = path, .name = display_name(path)};
        auto filesystem_size = [&] {
            auto info = platform::file_info(path, platform::Links::follow);
            return info ? info->size : std::uint64_t{0};
        };
        auto found = answer->file(i);
        if (!found) {
            record.size = filesystem_size();
            record.error = std::move(found.error().message);
            records.push_back(std::move(record));
            continue;
        }
        const nlohmann::json& object = **found;
        auto member = [&](const char* name) -> const nlohmann::json* {
            auto it = object.find(name);
            return it == object.end() ? nullptr : &*it;
        };
        const auto* size = member("FileSize");
        if (size && size->is_number_unsigned())
            record.size = size->get<std::uint64_t>();
        else if (size && size->is_number_integer() && size->get<std::int64_t>() >= 0)
            record.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
        else
            record.size = filesystem_size();
        if (const auto* type = member("FileType"); type && type->is_string()) record.file_type = type->get<std::string>();
        if (const auto* duration = member("Duration")) record.duration_sec = duration_seconds(*duration);
        record.subjects = subjects_of(object);
        if (const auto* dst = member("DigitalSourceType"); dst && dst->is_string())
            record.digital_source_type = dst->get<std::string>();
        record.marker_ids = detect_markers(record.subjects, record.digital_source_type);
        auto kind = classify_container(record.file_type, path);
        record.category = kind.category;
        record.media_kind = kind.media_kind;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace nimbrel
