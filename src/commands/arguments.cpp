/*
 * Decodes the JSON argument text of the page's commands into typed values. parse_request turns the
 * text into a JSON object, a per-command decoder reads its keys, and the nested readers
 * (read_strings, mark_options_of, transcode_options_of) check each value's shape. Each failure is
 * a refusal whose message grows outward: an inner reader states what it expected and, through
 * found, what it got, and wrong_shape or missing adds the command and the key. MarkOptions and
 * TranscodeOptions are accepted either as objects with camelCase keys or as positional arrays.
 */
#include "commands/arguments.hpp"

#include <nlohmann/json.hpp>

#include "core/json_input.hpp"

namespace nimbrel {

namespace {

using nlohmann::json;

// Describes the value that was actually seen, for the end of an "expected …" message. Numbers and
// strings appear as their JSON text, so the string abc shows as found the string "abc"; an array
// shows only its length, e.g. "found an array of 1 element".
std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "found null";
        case json::value_t::boolean: return value.get<bool>() ? "found the boolean true" : "found the boolean false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "found the number " + value.dump();
        case json::value_t::string: return "found the string " + value.dump();
        case json::value_t::array:
            return value.empty() ? "found an empty array" : "found an array of " + std::to_string(value.size()) +
                                                              (value.size() == 1 ? " element" : " elements");
        case json::value_t::object: return "found an object";
        default: return "found an unreadable value";
    }
}

std::string wrong_shape(std::string_view command, std::string_view key, std::string_view fault) {
    return "command " + std::string(command) + ": argument `" + std::string(key) + "` has the wrong shape: " +
           std::string(fault);
}

std::string missing(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + ": missing required argument `" + std::string(key) + "`";
}

// Text that is empty or only whitespace counts as {}, so a command whose keys are all optional
// accepts a request with no body. A nesting fault keeps read_json's own message; every other parse
// fault gets the one generic text. Valid JSON that is not an object is refused with found's
// description.
Result<json> parse_request(std::string_view command, std::string_view args_json) {
    if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
    auto read = read_json(args_json);
    if (!read && read.error().kind == JsonFault::Kind::too_deep)
        return refusal("command " + std::string(command) + ": the arguments are " + read.error().message);
    if (!read) return refusal("command " + std::string(command) + ": the arguments are not valid JSON");
    json args = std::move(*read);
    if (!args.is_object()) {
        return refusal("command " + std::string(command) + ": the arguments are not a JSON object, " +
                       found(args));
    }
    return args;
}

// Stops at the first element that is not a string and names its index; for example, ["a", 3] gives
// "expected a string at index 1, found the number 3". An empty array is accepted here, and the
// commands decide whether an empty list is allowed.
Result<std::vector<std::string>> read_strings(const json& value) {
    if (!value.is_array()) return refusal("expected a sequence of strings, " + found(value));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) {
            return refusal("expected a string at index " + std::to_string(i) + ", " + found(value[i]));
        }
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

// The inner message is wrapped, e.g. "command X: argument `paths` has the wrong shape: expected a
// sequence of strings, found null".
Result<std::vector<std::string>> paths_of(std::string_view command, const json& args) {
    auto it = args.find("paths");
    if (it == args.end()) return refusal(missing(command, "paths"));
    auto paths = read_strings(*it);
    if (!paths) return refusal(wrong_shape(command, "paths", paths.error().message));
    return paths;
}

Result<bool> read_flag(const json& value, std::string_view field) {
    if (!value.is_boolean()) {
        return refusal("field `" + std::string(field) + "` of struct MarkOptions: expected a boolean, " +
                       found(value));
    }
    return value.get<bool>();
}

// Null means that no ids were given, which is kept apart from an empty list.
Result<std::optional<std::vector<std::string>>> read_marker_ids(const json& value) {
    if (value.is_null()) return std::optional<std::vector<std::string>>();
    auto ids = read_strings(value);
    if (!ids) return refusal("field `markerIds` of struct MarkOptions: " + ids.error().message + " or null");
    return std::optional<std::vector<std::string>>(std::move(*ids));
}

// fields[i] and flags[i] must stay in the same order, because both the object form (by key) and
// the array form (by position) pair them by index. A flag that is absent keeps the MarkOptions
// default. An error from an inner reader is returned unwrapped, and the caller adds the command
// and key.
Result<std::optional<MarkOptions>> mark_options_of(const json& value) {
    static constexpr const char* fields[] = {"remuxUnsupported", "overwriteSource", "renameOverwrite"};
    MarkOptions options;
    bool* flags[] = {&options.remux_unsupported, &options.overwrite_source, &options.rename_overwrite};
    if (value.is_null()) return std::optional<MarkOptions>();
    if (value.is_object()) {
        for (std::size_t i = 0; i < 3; ++i) {
            auto it = value.find(fields[i]);
            if (it == value.end()) continue;
            auto flag = read_flag(*it, fields[i]);
            if (!flag) return std::unexpected(flag.error());
            *flags[i] = *flag;
        }
        if (auto it = value.find("markerIds"); it != value.end()) {
            auto ids = read_marker_ids(*it);
            if (!ids) return std::unexpected(ids.error());
            options.marker_ids = std::move(*ids);
        }
        return options;
    }
    if (value.is_array()) {
        // The array form is positional: up to three flags, then markerIds. For example, [true,
        // false] sets remuxUnsupported and overwriteSource and leaves the rest at their defaults;
        // five elements are refused.
        if (value.size() > 4) {
            return refusal("expected struct MarkOptions with at most 4 elements, " + found(value));
        }
        // The `i < 3` bound keeps the flag loop away from the fourth element, which holds
        // markerIds and is read separately below.
        for (std::size_t i = 0; i < value.size() && i < 3; ++i) {
            auto flag = read_flag(value[i], fields[i]);
            if (!flag) return std::unexpected(flag.error());
            *flags[i] = *flag;
        }
        if (value.size() == 4) {
            auto ids = read_marker_ids(value[3]);
            if (!ids) return std::unexpected(ids.error());
            options.marker_ids = std::move(*ids);
        }
        return options;
    }
    return refusal("expected struct MarkOptions, " + found(value));
}

Result<std::optional<std::string>> read_optional_text(const json& value, std::string_view field) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) {
        return refusal("field `" + std::string(field) +
                       "` of struct TranscodeOptions: expected a string or null, " + found(value));
    }
    return std::optional<std::string>(value.get<std::string>());
}

// Both forms only locate the three values, and a single check after them validates them. The
// pointers point into `value` and are used only while it lives. targetCodec is required in both
// forms, while quality and speed may be absent or null, either of which leaves them empty.
Result<TranscodeOptions> transcode_options_of(const json& value) {
    TranscodeOptions options;
    const json* target = nullptr;
    const json* quality = nullptr;
    const json* speed = nullptr;
    if (value.is_object()) {
        auto it = value.find("targetCodec");
        if (it == value.end()) return refusal("missing field `targetCodec` of struct TranscodeOptions");
        target = &*it;
        if (auto q = value.find("quality"); q != value.end()) quality = &*q;
        if (auto s = value.find("speed"); s != value.end()) speed = &*s;
    } else if (value.is_array()) {
        // An empty array fails with the "3 elements" text, while an array longer than three fails
        // with "at most 3".
        if (value.empty()) return refusal("expected struct TranscodeOptions with 3 elements, " + found(value));
        if (value.size() > 3) {
            return refusal("expected struct TranscodeOptions with at most 3 elements, " + found(value));
        }
        target = &value[0];
        if (value.size() > 1) quality = &value[1];
        if (value.size() > 2) speed = &value[2];
    } else {
        return refusal("expected struct TranscodeOptions, " + found(value));
    }
    if (!target->is_string()) {
        return refusal("field `targetCodec` of struct TranscodeOptions: expected a string, " + found(*target));
    }
    options.target_codec = target->get<std::string>();
    if (quality) {
        auto q = read_optional_text(*quality, "quality");
        if (!q) return std::unexpected(q.error());
        options.quality = std::move(*q);
    }
    if (speed) {
        auto s = read_optional_text(*speed, "speed");
        if (!s) return std::unexpected(s.error());
        options.speed = std::move(*s);
    }
    return options;
}

}  // namespace

// A failure from parse_request is passed through unchanged; only the key readers add their own
// text.
Result<std::vector<std::string>> decode_paths_arg(std::string_view command,
                                                  std::string_view args_json) {
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    return paths_of(command, *args);
}

// For example, {"path": 5} with key path gives "command C: argument `path` has the wrong shape:
// expected a string, found the number 5".
Result<std::string> decode_text_arg(std::string_view command, std::string_view args_json,
                                    std::string_view key_name) {
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    auto it = args->find(key_name);
    if (it == args->end()) return refusal(missing(command, key_name));
    if (!it->is_string()) return refusal(wrong_shape(command, key_name, "expected a string, " + found(*it)));
    return it->get<std::string>();
}

Result<MarkVideosArgs> decode_mark_videos_args(std::string_view args_json) {
    constexpr std::string_view command = "mark_videos";
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    auto paths = paths_of(command, *args);
    if (!paths) return std::unexpected(std::move(paths.error()));
    MarkVideosArgs out{.paths = std::move(*paths), .options = std::nullopt};
    // An absent key leaves options empty, and an explicit null does the same through
    // mark_options_of.
    if (auto it = args->find("options"); it != args->end()) {
        auto options = mark_options_of(*it);
        if (!options) return refusal(wrong_shape(command, "options", options.error().message));
        out.options = std::move(*options);
    }
    return out;
}

// paths is checked before options, so a request that is wrong in both reports only paths.
Result<TranscodeVideosArgs> decode_transcode_videos_args(std::string_view args_json) {
    constexpr std::string_view command = "transcode_videos";
    auto args = parse_request(command, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    auto paths = paths_of(command, *args);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto it = args->find("options");
    if (it == args->end()) return refusal(missing(command, "options"));
    auto options = transcode_options_of(*it);
    if (!options) return refusal(wrong_shape(command, "options", options.error().message));
    return TranscodeVideosArgs{.paths = std::move(*paths), .options = std::move(*options)};
}

}  // namespace nimbrel
