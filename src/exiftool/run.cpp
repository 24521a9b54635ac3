#include "exiftool/run.hpp"

#include <atomic>

#include "exiftool/options.hpp"
#include "platform/fs.hpp"
#include "platform/leftovers.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "tools.hpp"

namespace nimbrel {

namespace {

// Numbers the argument files of this process; never reset, so no two runs share a name.
std::atomic<std::uint64_t> argument_file_counter{0};

// Fixed head of every argument file: file names are UTF-8, and files over 2 GiB are read.
constexpr std::string_view argument_file_head = "-charset\nfilename=UTF8\n-api\nLargeFileSupport=1\n";

std::string argument_file_content(std::span<const std::string> args) {
    std::size_t size = argument_file_head.size();
    for (const auto& arg : args) size += arg.size() + 1;
    std::string content;
    content.reserve(size);
    content += argument_file_head;
    for (const auto& arg : args) {
        content += arg;
        content += '\n';
    }
    return content;
}

void remove_argument_file(const std::string& path) {
    auto removed = platform::remove_file(path);
    if (!removed) report_cleanup_failure("参数文件", path, removed.error());
}

}  // namespace

Result<ExifToolOutput> run_exiftool(const std::string& exiftool, std::span<const std::string> args,
                                    const platform::HeldFolder* folder) {
    auto program = platform::program_path(exiftool);
    if (!program) return std::unexpected(run_failure("exiftool", program.error()));
    const std::uint64_t n = argument_file_counter.fetch_add(1, std::memory_order_seq_cst);
    const std::string name = platform::leftover_name(platform::argument_file_leftovers, platform::process_id(), std::to_string(n));
    const std::string content = argument_file_content(args);
    std::string file;
    std::expected<void, platform::Error> written;
    // The folder can vanish between asking for it and writing into it: one more try, with the
    // folder made again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto temp = platform::private_temp_dir();
        if (!temp) return failure("写入参数文件失败: " + temp.error().message);
        file = platform::join_path(*temp, name);
        // The platform call removes what it created when writing fails part way.
        written = platform::write_new_private_file(file, content);
        if (written || written.error().kind != platform::ErrorKind::not_found) break;
    }
    if (!written) return failure("写入参数文件失败: " + written.error().message);

    auto run = platform::run_captured({.program = *program, .args = {"-@", file}, .folder = folder});
    remove_argument_file(file);
    if (!run) return std::unexpected(run_failure("exiftool", run.error()));
    return ExifToolOutput{
        .stdout_text = platform::lossy_utf8(run->out),
        .stderr_text = platform::lossy_utf8(run->err),
        .success = run->status.success(),
    };
}

std::string exiftool_error_text(std::string_view stderr_text, std::string_view fallback) {
    std::string joined;
    int kept = 0;
    for (const std::string& line : trimmed_lines(stderr_text)) {
        if (line.starts_with("Warning:")) continue;
        if (kept++ > 0) joined += "; ";
        joined += line;
        if (kept == 3) break;
    }
    return kept == 0 ? std::string(fallback) : joined;
}

std::optional<std::string> exiftool_version(const std::string& exiftool) {
    auto run = run_exiftool(exiftool, version_args());
    if (!run || !run->success) return std::nullopt;
    return platform::trim(run->stdout_text);
}

}  // namespace nimbrel
