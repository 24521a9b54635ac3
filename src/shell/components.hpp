#pragma once
// Argument decoding and small rules of the shell's components (dialog, process, drag and drop),
// apart from GTK so tests can reach them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nimbrel::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenOptions {
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };

struct MessageOptions {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::info;
};

Result<OpenOptions> parse_open_options(std::string_view args_json);
Result<MessageOptions> parse_message_options(std::string_view command, std::string_view args_json);
Result<int> parse_exit_code(std::string_view args_json);

// The answer to a component operation this build doesn't offer ("updater:download").
inline std::string unavailable_text(std::string_view command) {
    return std::string(command) + " is not available in this version";
}

// A GTK file pattern matching the extension in any letter case: "mp4" -> "*.[mM][pP]4".
std::string case_insensitive_pattern(std::string_view extension);

// Absolute local paths of a text/uri-list; other URIs and comment lines are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Where a file drag over the window stands. GTK reports leave just before a drop, and answers a
// request for the dragged paths later, possibly after the drag has left or been dropped.
class DragTracker {
public:
    enum class Event { none, enter, drop };
    // The drag moves over the view: true when it has just entered and its paths should be asked for.
    bool motion();
    // The held-back leave has run out: true when the page should hear that the drag left.
    bool leave_expired();
    void drop();
    // The dragged paths have come: what the page should hear.
    Event data_received();

private:
    bool inside_ = false;
    bool dropping_ = false;
};

// JSON answer of an open dialog: null when cancelled, a text, or a list when `multiple`.
std::string open_answer(const std::vector<std::string>& chosen, bool multiple);

}  // namespace nimbrel::shell
