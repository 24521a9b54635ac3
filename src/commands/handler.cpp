#include "commands/handler.hpp"

#include <array>
#include <utility>

#include "commands/answer.hpp"
#include "commands/batch.hpp"
#include "commands/task.hpp"
#include "commands/transcode.hpp"
#include "exiftool/run.hpp"
#include "core/markers.hpp"
#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "commands/arguments.hpp"
#include "core/records.hpp"
#include "core/records_json.hpp"
#include "tools.hpp"
#include "transcode/flags.hpp"

namespace nimbrel {

namespace {

// `ask_exiftool` false: the record without the version, which only ExifTool can tell.
AppInfo app_info(const AppHandle& app, bool ask_exiftool) {
    ToolPaths tools = locate_tools(app);
    AppInfo info{.keyword = std::string(COMPLIANCE_KEYWORD),
                 .version = app.version,
                 .exiftool_ok = tools.exiftool.has_value(),
                 .ffmpeg_ok = tools.ffmpeg.has_value(),
                 .exiftool_version = std::nullopt,
                 .markers = {marker_catalogue().begin(), marker_catalogue().end()}};
    if (tools.exiftool && ask_exiftool) {
        try {
            info.exiftool_version = exiftool_version(*tools.exiftool);
        } catch (...) {
            // The command always answers with a record; a version it could not get is absent.
        }
    }
    return info;
}

// ExifTool may take seconds (or hang): the record is built on a thread of its own so the
// thread that delivers requests, the window's, never waits for it. Without a thread to spare
// the record comes at once, without the version.
void get_app_info(const AppHandle& app, std::unique_ptr<Responder> responder) {
    answer_on_thread(
        std::move(responder), [app]() -> CallAnswer { return to_json(app_info(app, true)); },
        [app](std::string) -> CallAnswer { return to_json(app_info(app, false)); });
}

CommandAnswer cancel_transcode() {
    request_transcode_cancel();
    return "null";
}

CommandAnswer reveal_in_folder(std::string_view args_json) {
    auto path = decode_text_arg("reveal_in_folder", args_json, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    if (!platform::file_info(*path, platform::Links::follow)) return refusal("文件不存在");
    if (auto shown = platform::reveal_in_file_manager(*path); !shown)
        return refusal("打开资源管理器失败: " + shown.error().message);
    return "null";
}

using BatchBody = CommandAnswer (*)(const AppHandle&, std::string_view);

struct BatchCommand {
    std::string_view name;
    std::string_view abnormal_prefix;
    BatchBody body;
};

// The six commands that answer from a task; each prefix introduces the description of a fault
// that escaped the command's job.
constexpr std::array<BatchCommand, 6> batch_commands{{
    {"expand_and_probe", "探测任务异常终止: ", &expand_and_probe},
    {"mark_videos", "打标任务异常终止: ", &mark_videos},
    {"unmark_videos", "取消标记任务异常终止: ", &unmark_videos},
    {"inspect_files", "检测任务异常终止: ", &inspect_files},
    {"probe_transcode", "探测任务异常终止: ", &probe_transcode},
    {"transcode_videos", "转码任务异常终止: ", &transcode_videos},
}};

}  // namespace

std::unique_ptr<Responder> handle_invoke(const AppHandle& app, std::string_view command, std::string_view args_json,
                                         std::unique_ptr<Responder> responder) {
    if (command == "get_app_info") {
        get_app_info(app, std::move(responder));
        return nullptr;
    }
    if (command == "cancel_transcode") {
        answer_at_once(*responder, cancel_transcode());
        return nullptr;
    }
    if (command == "reveal_in_folder") {
        answer_at_once(*responder, reveal_in_folder(args_json));
        return nullptr;
    }
    for (const auto& batch : batch_commands) {
        if (command != batch.name) continue;
        // The task owns copies of everything it reads: the request's buffers end with this call.
        start_task(std::move(responder), std::string(batch.abnormal_prefix),
                   [app, args = std::string(args_json), body = batch.body] { return body(app, args); });
        return nullptr;
    }
    return responder;
}

}  // namespace nimbrel
