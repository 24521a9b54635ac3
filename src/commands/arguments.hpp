#pragma once
// The commands' arguments: each decoder reads its keys from the request's JSON object (an empty
// text counts as {}). A failure is the English message the page receives: it names the command
// and the key and, for a value of the wrong shape, describes what was expected.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace nimbrel {

// `paths` (required array of strings).
Result<std::vector<std::string>> decode_paths_arg(std::string_view command,
                                                  std::string_view args_json);
// A required string argument, such as `path` of reveal_in_folder.
Result<std::string> decode_text_arg(std::string_view command,
                                    std::string_view args_json,
                                    std::string_view key);

struct MarkVideosArgs {
    std::vector<std::string> paths;
    std::optional<MarkOptions> options;  // none when missing or null
};
// `paths`, then the optional `options` of mark_videos.
Result<MarkVideosArgs> decode_mark_videos_args(std::string_view args_json);

struct TranscodeVideosArgs {
    std::vector<std::string> paths;
    TranscodeOptions options;
};
// `paths`, then the required `options` of transcode_videos.
Result<TranscodeVideosArgs> decode_transcode_videos_args(std::string_view args_json);

}  // namespace nimbrel
