/*
 * Holds the checks that every per-file job makes the same way: size arithmetic that cannot wrap,
 * the free-space test on a folder's volume, the first checks and the fresh ExifTool probe of a
 * source, and the text a failed job leaves in its record. open_source chains these checks in a
 * fixed order and stops at the first error, so nothing is written for a source that fails any of
 * them.
 */
#include "pipeline/job.hpp"

#include <limits>

#include "core/paths.hpp"
#include "pipeline/names.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"
#include "exiftool/probe.hpp"

namespace nimbrel {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Comparing a with max - b instead of adding keeps the sum from wrapping: max - 1 plus 5 gives
    // max.
    return a > max - b ? max : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // A b of 0 skips the division and gives 0; otherwise a > max / b means the product would pass
    // max.
    return b != 0 && a > max / b ? max : a * b;
}

std::optional<Error> free_space_shortfall(const std::string& folder, std::uint64_t writes) {
    const std::uint64_t need = saturating_add(writes, FREE_SPACE_MARGIN);
    auto space = platform::free_space(folder);
    // A volume that reports no size at all has not answered either; one with a size and nothing
    // free is full, unless it is read-only: the job then fails where it first writes, saying so.
    if (!space || space->total == 0 || space->read_only || space->available >= need) return std::nullopt;
    // need >> 20 rounds down to whole MiB, so the 64 MiB margin on its own shows as 64.
    return Error::failed("磁盘空间不足：该文件处理约需 " + std::to_string(need >> 20) + " MB 可用空间");
}

Result<SourceFile> check_source(const std::string& path) {
    if (auto unnamed = name_encoding_error(path)) return std::unexpected(std::move(*unnamed));
    auto info = platform::file_info(path, platform::Links::follow);
    if (!info) {
        // The lossy text of a name that isn't UTF-8: the file is there, its name can't be given.
        if (auto behind = name_behind_lossy_text(path)) return std::unexpected(*name_encoding_error(*behind));
    }
    // A failed query and anything but a regular file after links are followed get the same
    // refusal.
    if (!info || info->kind != platform::FileKind::regular) return refusal("文件不存在或不可访问");
    std::string folder = platform::parent_folder(path);
    if (folder.empty()) return refusal("无法确定文件所在目录");
    return SourceFile{.size = info->size, .folder = std::move(folder)};
}

Result<ProbeRecord> probe_source(const std::string& exiftool, const std::string& path) {
    const std::string one[] = {path};
    auto probed = probe_files(exiftool, one);
    if (!probed) return std::unexpected(std::move(probed.error()));
    // Only one path went in, so an empty list means ExifTool gave no record for it.
    if (probed->empty()) return failure("探测文件失败");
    ProbeRecord record = std::move(probed->front());
    if (record.error) return failure(std::move(*record.error));
    return record;
}

std::string record_text(Error error) {
    // Only a tool that the program ended gets the fixed text; every other error keeps its own
    // message.
    return error.kind == Error::Kind::ended_by_program ? std::string(ENDED_BY_PROGRAM_TEXT) : std::move(error.message);
}

Result<JobSource> open_source(const std::string& path, const ToolPaths& tools) {
    if (!tools.exiftool) return refusal(std::string(NO_EXIFTOOL_TEXT));
    auto source = check_source(path);
    if (!source) return std::unexpected(std::move(source.error()));
    auto extension = file_extension(path);
    // A failed extension lookup and an empty extension are both refused with the same text.
    if (!extension || extension->empty()) return refusal(std::string(NO_EXTENSION_TEXT));
    auto probed = probe_source(*tools.exiftool, path);
    if (!probed) return std::unexpected(std::move(probed.error()));
    return JobSource{.exiftool = *tools.exiftool,
                     .size = source->size,
                     .folder = std::move(source->folder),
                     .stem = source_stem(path),
                     .extension = platform::lossy_utf8(*extension),
                     .record = std::move(*probed)};
}

}  // namespace nimbrel
