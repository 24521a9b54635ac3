#pragma once
// The keywords and the source type read back from a file that a job wrote.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nimbrel {

namespace platform {
class HeldFolder;
}

struct MarkReadBack {
    std::vector<std::string> subjects;
    std::optional<std::string> digital_source_type;
};

// Reads a file's dc:subject list and DigitalSourceType: `path` as the user gave it (the spelling
// for ExifTool is taken here), or with `folder` what a tool run there calls one of its files
// (WorkFolder::tool_file, already checked). Errors: the path check's text, the runner's,
// ExifTool's error lines (else "读取标签失败"), "解析标签输出失败: ...".
Result<MarkReadBack> read_marks(const std::string& exiftool, std::string_view path,
                                const platform::HeldFolder* folder = nullptr);

}  // namespace nimbrel
