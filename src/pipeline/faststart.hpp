#pragma once
// Where FFmpeg writes a job's MP4 (the copy into MP4, the transcode). Its "+faststart" pass (the
// index before the media data) reads the output back through a second handle and rewrites it
// through the first, which some shares refuse (platform/spool.hpp). Where the working folder's
// file system takes that, FFmpeg writes straight into the working folder. Where it refuses it,
// FFmpeg writes in a spool of the job's own on a local disk, the finished file is copied into the
// working folder, and from there it leaves as every result does.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pipeline/work_folder.hpp"
#include "platform/held_folder.hpp"

namespace nimbrel {

// Move-only; the spool, with what FFmpeg wrote in it, goes with the value (a failed removal
// writes one "[nimbrel] " line). Runs on any thread.
class FaststartOutput {
public:
    // For the file `name` of `work`, which the caller took with WorkFolder::tool_file. A spool
    // needs room for about `source_size` bytes, as the free-space rule asks of the source's
    // folder. Errors: free_space_shortfall's for the spool's disk, "创建临时文件夹失败: …".
    static Result<FaststartOutput> prepare(WorkFolder& work, std::string_view name,
                                           std::uint64_t source_size);

    FaststartOutput(FaststartOutput&&) noexcept = default;
    FaststartOutput& operator=(FaststartOutput&&) = delete;
    FaststartOutput(const FaststartOutput&) = delete;
    FaststartOutput& operator=(const FaststartOutput&) = delete;
    ~FaststartOutput();

    // Where FFmpeg runs (CommandLine::folder), and what it calls its output there.
    const platform::HeldFolder& folder() const { return spool_ ? spool_ : work_->held(); }
    const std::string& tool_name() const { return tool_name_; }
    bool spooled() const { return static_cast<bool>(spool_); }

    // Once FFmpeg is done: the output into the working folder as `name` (nothing to do where it
    // was written there, nor when FFmpeg left no file of ours). Error: "从本地临时文件夹复制输出文件失败: …".
    Result<void> finish();

private:
    FaststartOutput(WorkFolder& work, std::string name, std::string tool_name)
        : work_(&work), name_(std::move(name)), tool_name_(std::move(tool_name)) {}
    WorkFolder* work_;
    std::string name_;
    std::string tool_name_;
    platform::HeldFolder spool_parent_;
    platform::HeldFolder spool_;
    std::string spool_name_;
};

}  // namespace nimbrel
