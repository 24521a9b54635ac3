#pragma once
// What FFmpeg's error output says about a run: the lines quoted when it fails, and the failed
// last writes it reports while still exiting with 0.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The last four non-empty, trimmed lines of FFmpeg's error output, joined with " | "; empty when
// there are none. Invalid UTF-8 becomes U+FFFD.
std::string ffmpeg_error_tail(std::string_view stderr_bytes);

// FFmpeg 5.1 exits with 0 when writing the file's index at the end fails ("Error writing
// trailer of …", "Error closing file …"): those lines, joined with " | ", when it reports one.
std::optional<std::string> ffmpeg_failed_write(std::string_view stderr_bytes);

}  // namespace nimbrel
