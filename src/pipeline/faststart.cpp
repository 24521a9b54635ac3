#include "pipeline/faststart.hpp"

#include <mutex>

#include "pipeline/job.hpp"
#include "pipeline/names.hpp"
#include "platform/held_folder.hpp"
#include "platform/random.hpp"
#include "platform/spool.hpp"
#include "platform/text.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

// The file the share is asked about, beside the job's own in its working folder.
constexpr std::string_view PROBE_NAME = "reopen.probe";

// FFmpeg's output in a spool: the folder's process id, and the one file of that folder.
std::string spool_file_name() {
    return platform::leftover_name(platform::spool_file_leftovers, platform::process_id(), "0");
}

Result<std::string> spool_folder_name() {
    auto tail = platform::random_hex(8);
    if (!tail) return failure("创建临时文件夹失败: " + tail.error().message);
    return platform::leftover_name(platform::spool_dir_leftovers, platform::process_id(), *tail);
}

}  // namespace

Result<FaststartOutput> FaststartOutput::prepare(WorkFolder& work, std::string_view name,
                                                 std::uint64_t source_size) {
    // Taken as a file of the job, so the working folder's cleanup removes it should the probe leave it.
    if (auto probe = work.tool_file(PROBE_NAME); !probe) return std::unexpected(probe.error());
    if (!platform::refuses_rewrite_after_reopen(work.held(), PROBE_NAME))
        return FaststartOutput(work, std::string(name), work.held().tool_name(name));

    const std::string base = platform::spool_base();
    // Once a process: the spools of killed processes go first.
    static std::once_flag swept;
    std::call_once(swept, [&] { platform::remove_leftovers(base, platform::spool_dir_leftovers); });
    if (auto shortfall = free_space_shortfall(base, source_size)) return std::unexpected(std::move(*shortfall));
    auto folder_name = spool_folder_name();
    if (!folder_name) return std::unexpected(folder_name.error());
    auto parent = platform::HeldFolder::open(base);
    if (!parent) return failure("创建临时文件夹失败: " + parent.error().message);
    auto spool = platform::HeldFolder::make_private(*parent, *folder_name);
    if (!spool) return failure("创建临时文件夹失败: " + spool.error().message);
    FaststartOutput output(work, std::string(name), spool->tool_name(spool_file_name()));
    output.spool_parent_ = std::move(*parent);
    output.spool_ = std::move(*spool);
    output.spool_name_ = std::move(*folder_name);
    return output;
}

FaststartOutput::~FaststartOutput() {
    if (!spool_) return;
    remove_temp_file(spool_, spool_file_name());
    auto removed = spool_.remove_from(spool_parent_, spool_name_);
    if (!removed && removed.error().kind != platform::ErrorKind::not_found)
        report_cleanup_failure("临时文件夹", spool_.path(), removed.error());
}

Result<void> FaststartOutput::finish() {
    if (!spool_ || !spool_.holds_own_file(spool_file_name())) return {};
    if (auto copied = platform::copy_file(spool_, spool_file_name(), work_->held(), name_); !copied)
        return failure("从本地临时文件夹复制输出文件失败: " + copied.error().message);
    // The spool's copy is no longer needed; it would only hold the disk until the job ends.
    remove_temp_file(spool_, spool_file_name());
    return {};
}

}  // namespace nimbrel
