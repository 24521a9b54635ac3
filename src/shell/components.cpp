/*
 * Parses the JSON arguments of the dialog and process component operations into option structs,
 * refusing wrong shapes with messages that name the command and key. It also turns file extensions
 * into case-insensitive glob patterns, dropped text/uri-list data into local paths, and chosen
 * paths into a dialog's JSON answer. DragTracker is a small state machine fed by motion, leave,
 * drop and data callbacks, whose results tell the caller when to report an enter, a leave or a
 * drop.
 */
#include "shell/components.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cctype>

#include "core/json_input.hpp"
#include "platform/text.hpp"

namespace nimbrel::shell {

namespace {

using nlohmann::json;

Result<json> parse_object(std::string_view command, std::string_view args_json) {
    // Missing or literal null arguments become an empty object; arrays, scalars and unparseable
    // text are refused.
    json args = read_json(args_json).value_or(json::value_t::discarded);
    if (args.is_discarded() || !(args.is_object() || args.is_null()))
        return refusal("invalid args for command " + std::string(command) + ": expected an object");
    if (args.is_null()) args = json::object();
    return args;
}

std::unexpected<Error> bad_key(std::string_view command, std::string_view key, std::string_view expected) {
    return refusal("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
                   std::string(expected));
}

// An optional key: absent or null gives the default.
template <typename T>
Result<std::optional<T>> optional_key(const json& args, std::string_view command, const char* key,
                                      std::string_view expected) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    try {
        // Booleans and strings are type-checked first; any other type relies on get throwing,
        // which becomes the same refusal.
        if constexpr (std::is_same_v<T, bool>) {
            if (!it->is_boolean()) return bad_key(command, key, expected);
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!it->is_string()) return bad_key(command, key, expected);
        }
        return std::optional<T>(it->get<T>());
    } catch (const json::exception&) {
        return bad_key(command, key, expected);
    }
}

}  // namespace

Result<OpenOptions> parse_open_options(std::string_view args_json) {
    constexpr std::string_view command = "dialog:open";
    auto args = parse_object(command, args_json);
    if (!args) return std::unexpected(args.error());
    OpenOptions out;
    auto multiple = optional_key<bool>(*args, command, "multiple", "a boolean");
    if (!multiple) return std::unexpected(multiple.error());
    auto directory = optional_key<bool>(*args, command, "directory", "a boolean");
    if (!directory) return std::unexpected(directory.error());
    auto title = optional_key<std::string>(*args, command, "title", "a string");
    if (!title) return std::unexpected(title.error());
    out.multiple = multiple->value_or(false);
    out.directory = directory->value_or(false);
    // The title stays unset when absent or null.
    out.title = *title;
    auto filters = args->find("filters");
    if (filters != args->end() && !filters->is_null()) {
        // One malformed filter refuses the whole call: { name: "Images", extensions: ["png", 1] }
        // fails on the 1.
        if (!filters->is_array()) return bad_key(command, "filters", "a list of filters");
        for (const auto& f : *filters) {
            auto name = f.is_object() ? f.find("name") : f.end();
            auto exts = f.is_object() ? f.find("extensions") : f.end();
            if (!f.is_object() || name == f.end() || !name->is_string() || exts == f.end() || !exts->is_array())
                return bad_key(command, "filters", "{ name: string, extensions: string[] }");
            FileFilter filter{.name = name->get<std::string>()};
            for (const auto& e : *exts) {
                if (!e.is_string()) return bad_key(command, "filters", "extensions as strings");
                filter.extensions.push_back(e.get<std::string>());
            }
            out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

Result<MessageOptions> parse_message_options(std::string_view command, std::string_view args_json) {
    auto args = parse_object(command, args_json);
    if (!args) return std::unexpected(args.error());
    auto message = args->find("message");
    // message is required and must be a string; title and kind may be absent or null.
    if (message == args->end() || !message->is_string())
        return refusal("invalid args for command " + std::string(command) + ": missing required key message");
    auto title = optional_key<std::string>(*args, command, "title", "a string");
    if (!title) return std::unexpected(title.error());
    auto kind = optional_key<std::string>(*args, command, "kind", "\"info\", \"warning\" or \"error\"");
    if (!kind) return std::unexpected(kind.error());
    MessageOptions out{.message = message->get<std::string>(), .title = *title};
    // Without kind, the struct's default kind is kept; an unknown name is refused.
    if (*kind) {
        if (**kind == "info") out.kind = MessageKind::info;
        else if (**kind == "warning") out.kind = MessageKind::warning;
        else if (**kind == "error") out.kind = MessageKind::error;
        else return bad_key(command, "kind", "\"info\", \"warning\" or \"error\"");
    }
    return out;
}

Result<int> parse_exit_code(std::string_view args_json) {
    constexpr std::string_view command = "process:exit";
    auto args = parse_object(command, args_json);
    if (!args) return std::unexpected(args.error());
    auto code = args->find("code");
    // No code, or a null one, exits with 0.
    if (code == args->end() || code->is_null()) return 0;
    // Only integer JSON numbers pass, so 1.0 is refused.
    if (!code->is_number_integer()) return bad_key(command, "code", "an integer");
    auto value = code->get<long long>();
    // Read as long long first, so 4294967296 is refused instead of wrapping around.
    if (value < INT32_MIN || value > INT32_MAX) return bad_key(command, "code", "a 32-bit integer");
    return static_cast<int>(value);
}

// Letters become a bracket of both cases and glob characters are bracketed to match literally:
// "Png" gives "*.[pP][nN][gG]", and "a*" gives "*.[aA][*]".
std::string case_insensitive_pattern(std::string_view extension) {
    std::string out = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Pattern characters inside a name are matched literally.
            out += '[';
            out += static_cast<char>(c);
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> out;
    while (!uri_list.empty()) {
        auto nl = uri_list.find('\n');
        std::string line(uri_list.substr(0, nl));
        uri_list = nl == std::string_view::npos ? std::string_view{} : uri_list.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Only local files; a remote URI has no absolute path here.
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A file on another host would name a different, local file of the same path.
        bool local = !host || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0 ||
                     g_ascii_strcasecmp(host, g_get_host_name()) == 0;
        if (path && local && path[0] == '/') out.push_back(platform::lossy_utf8(path));
        // Freed for every line, including skipped ones.
        g_free(path);
        g_free(host);
    }
    return out;
}

bool DragTracker::motion() {
    // True only on a drag's first motion, meaning an enter to report; it also clears a stale drop
    // flag.
    if (inside_) return false;
    inside_ = true;
    dropping_ = false;
    return true;
}

bool DragTracker::leave_expired() {
    // A leave while a drop is under way is ignored so the drop's data still arrives; true means
    // report a leave.
    if (!inside_ || dropping_) return false;
    inside_ = false;
    return true;
}

void DragTracker::drop() { dropping_ = true; }

DragTracker::Event DragTracker::data_received() {
    // Data after drop() completes the drop and resets both flags; data while only inside is the
    // enter's data.
    if (dropping_) {
        dropping_ = false;
        inside_ = false;
        return Event::drop;
    }
    // An answer to a request of a drag that has already ended.
    return inside_ ? Event::enter : Event::none;
}

std::string open_answer(const std::vector<std::string>& chosen, bool multiple) {
    // Nothing chosen answers null; a single-choice dialog answers its first path as a string, a
    // multiple one answers an array.
    if (chosen.empty()) return "null";
    if (!multiple) return json(chosen.front()).dump(-1, ' ', false, json::error_handler_t::replace);
    return json(chosen).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace nimbrel::shell
