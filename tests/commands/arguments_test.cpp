// The command layer's reading of the page's arguments: their shapes, and the exact text of
// each refusal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/arguments.hpp"
#include "core/records.hpp"

using namespace nimbrel;

// Each case gives a raw argument text, whether `options` must come out present, and the flags and
// marker list expected. Absent options are compared as a default `MarkOptions`. The cases show
// that a missing key and `null` both mean absent, and that `{}` and `[]` mean present with
// defaults. The array form is positional: remux, overwrite, rename, marker ids. Unknown keys such
// as `other` are ignored.
TEST(ArgumentsDecode, MarkOptionsShapes) {
    struct Case {
        const char* args;
        bool has_options, remux, overwrite, rename;
        // `ids` tells "no list chosen" (nullopt) apart from a chosen empty list, which the decoder
        // keeps distinct.
        std::optional<std::vector<std::string>> ids;
    };
    // An engaged but empty list: `{"markerIds":[]}` must yield this, while `{"markerIds":null}`
    // yields nullopt.
    const std::vector<std::string> empty;
    for (const auto& c : std::vector<Case>{
             {R"({"paths":[]})", false, true, false, false, std::nullopt},
             {R"({"paths":[],"options":null})", false, true, false, false, std::nullopt},
             {R"({"paths":[],"options":{}})", true, true, false, false, std::nullopt},
             {R"({"paths":[],"options":[]})", true, true, false, false, std::nullopt},
             {R"({"paths":[],"options":[false]})", true, false, false, false, std::nullopt},
             {R"({"paths":[],"options":[true,true,true,null]})", true, true, true, true, std::nullopt},
             {R"({"paths":[],"options":[true,false,true,["a","b"]]})", true, true, false, true,
              std::vector<std::string>{"a", "b"}},
             {R"({"paths":[],"options":{"markerIds":null}})", true, true, false, false, std::nullopt},
             {R"({"paths":[],"options":{"markerIds":[]}})", true, true, false, false, empty},
             {R"({"paths":[],"options":{"overwriteSource":true,"renameOverwrite":true,"other":5,)"
              R"("remuxUnsupported":false,"markerIds":["synthetic-performer"]}})",
              true, false, true, true, std::vector<std::string>{"synthetic-performer"}},
         }) {
        auto decoded = decode_mark_videos_args(c.args);
        // ASSERT stops at the first case that fails to decode and prints its text with the error,
        // so the later EXPECTs never read a missing value.
        ASSERT_TRUE(decoded) << c.args << ": " << decoded.error();
        ASSERT_EQ(decoded->options.has_value(), c.has_options) << c.args;
        // Falling back to a default-constructed `MarkOptions` means the first two cases' expected
        // flags (true, false, false) must equal those defaults.
        MarkOptions o = decoded->options.value_or(MarkOptions{});
        EXPECT_EQ(o.remux_unsupported, c.remux) << c.args;
        EXPECT_EQ(o.overwrite_source, c.overwrite) << c.args;
        EXPECT_EQ(o.rename_overwrite, c.rename) << c.args;
        EXPECT_EQ(o.marker_ids, c.ids) << c.args;
    }
}

// The refusals cover a flag of the wrong scalar type (null, 1) and `markerIds` that is a string or
// holds a number. They also cover an array longer than four, a `null` where the first flag
// belongs, and `options` given as a string, number or boolean.
TEST(ArgumentsDecode, MarkOptionsRejections) {
    for (const char* args : {
             R"({"paths":[],"options":{"remuxUnsupported":null}})",
             R"({"paths":[],"options":{"overwriteSource":1}})",
             R"({"paths":[],"options":{"markerIds":"synthetic-performer"}})",
             R"({"paths":[],"options":{"markerIds":[1]}})",
             R"({"paths":[],"options":[true,true,true,null,null]})",
             R"({"paths":[],"options":[null]})",
             R"({"paths":[],"options":"x"})",
             R"({"paths":[],"options":3})",
             R"({"paths":[],"options":true})",
         }) {
        auto decoded = decode_mark_videos_args(args);
        ASSERT_FALSE(decoded) << args;
        // The shell's message names the command and the key, then describes the fault.
        EXPECT_TRUE(decoded.error().message.starts_with("command mark_videos: argument `options` has the wrong shape: "))
            << decoded.error();
        // Every refusal, whatever its fault, names the target struct after the prefix.
        EXPECT_NE(decoded.error().message.find("MarkOptions"), std::string::npos) << decoded.error().message;
    }
    // One case is pinned in full, fixing the wording of the fault: the expected type, then the
    // found value quoted as JSON.
    EXPECT_EQ(decode_mark_videos_args(R"({"paths":[],"options":"x"})").error().message,
              R"(command mark_videos: argument `options` has the wrong shape: expected struct MarkOptions, found the string "x")");
}

TEST(ArgumentsDecode, PathsArgument) {
    // The command name passed in is the one quoted in any refusal. Spaces and non-ASCII bytes in
    // paths come back unchanged, and the extra key is ignored.
    auto ok = decode_paths_arg("unmark_videos", R"({"paths":["/a b.mp4","/中文.jpg"],"extra":1})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, (std::vector<std::string>{"/a b.mp4", "/中文.jpg"}));
    EXPECT_EQ(decode_paths_arg("inspect_files", R"({"paths":[]})").value(), std::vector<std::string>{});

    EXPECT_EQ(decode_paths_arg("inspect_files", "{}").error().message,
              "command inspect_files: missing required argument `paths`");
    // Empty text is reported exactly like an object without the key, not as a parse failure.
    EXPECT_EQ(decode_paths_arg("inspect_files", "").error().message,
              "command inspect_files: missing required argument `paths`");
    EXPECT_EQ(decode_paths_arg("expand_and_probe", R"({"paths":"/a"})").error().message,
              R"(command expand_and_probe: argument `paths` has the wrong shape: expected a sequence of strings, found the string "/a")");
    // The index is zero-based: the number is the second element.
    EXPECT_EQ(decode_paths_arg("expand_and_probe", R"({"paths":["/a",2]})").error().message,
              "command expand_and_probe: argument `paths` has the wrong shape: expected a string at index 1, "
              "found the number 2");
    // A `null` value, a top-level array and truncated JSON all fail; only their failing is
    // checked, not their wording.
    EXPECT_FALSE(decode_paths_arg("expand_and_probe", R"({"paths":null})"));
    EXPECT_FALSE(decode_paths_arg("expand_and_probe", R"([1])"));
    EXPECT_FALSE(decode_paths_arg("expand_and_probe", R"({"paths":[)"));
    // The paths key is read before options: a missing one is reported first.
    EXPECT_EQ(decode_mark_videos_args(R"({"options":5})").error().message,
              "command mark_videos: missing required argument `paths`");
}

// The key to read is the third argument, and it is the name quoted in the refusal. A one-element
// array is described in the singular.
TEST(ArgumentsDecode, TextArgument) {
    EXPECT_EQ(decode_text_arg("reveal_in_folder", R"({"path":"/m/a.mp4"})", "path").value(), "/m/a.mp4");
    EXPECT_EQ(decode_text_arg("reveal_in_folder", R"({})", "path").error().message,
              "command reveal_in_folder: missing required argument `path`");
    EXPECT_EQ(decode_text_arg("reveal_in_folder", R"({"path":["/a"]})", "path").error().message,
              "command reveal_in_folder: argument `path` has the wrong shape: expected a string, "
              "found an array of 1 element");
}

// The object form needs `targetCodec`, while `quality` and `speed` are optional and `null` reads
// as absent. The array form is positional: target, quality, speed. Values such as "high" are
// accepted here without being checked against any list.
TEST(ArgumentsDecode, TranscodeOptionsShapes) {
    struct Case { const char* options; std::string target; std::optional<std::string> quality, speed; };
    for (const auto& c : std::vector<Case>{
             {R"({"targetCodec":"h264"})", "h264", std::nullopt, std::nullopt},
             {R"({"targetCodec":"h265","quality":null,"speed":"fast","x":1})", "h265", std::nullopt, "fast"},
             {R"({"targetCodec":"av1","quality":"high"})", "av1", "high", std::nullopt},  // texts checked later
             {R"(["h264"])", "h264", std::nullopt, std::nullopt},
             {R"(["h264",null,"slow"])", "h264", std::nullopt, "slow"},
             {R"(["h265","balanced"])", "h265", "balanced", std::nullopt},
         }) {
        // Each options text is wrapped in a full argument object with one path, so the decoded
        // paths are checked alongside.
        std::string args = std::string(R"({"paths":["/v.mp4"],"options":)") + c.options + "}";
        auto decoded = decode_transcode_videos_args(args);
        ASSERT_TRUE(decoded) << args << ": " << decoded.error();
        EXPECT_EQ(decoded->paths, std::vector<std::string>{"/v.mp4"});
        EXPECT_EQ(decoded->options.target_codec, c.target) << args;
        EXPECT_EQ(decoded->options.quality, c.quality) << args;
        EXPECT_EQ(decoded->options.speed, c.speed) << args;
    }
}

TEST(ArgumentsDecode, TranscodeOptionsRejections) {
    const std::string prefix = "command transcode_videos: argument `options` has the wrong shape: ";
    struct Case { const char* options; std::string fault; };
    // Each case pairs an options text with the exact fault after the shared prefix. An empty array
    // and a four-element array are refused with differently worded counts ("with 3 elements"
    // against "with at most 3 elements").
    for (const auto& c : std::vector<Case>{
             {"{}", "missing field `targetCodec` of struct TranscodeOptions"},
             {"[]", "expected struct TranscodeOptions with 3 elements, found an empty array"},
             {R"(["h264",null,null,null])",
              "expected struct TranscodeOptions with at most 3 elements, found an array of 4 elements"},
             {"null", "expected struct TranscodeOptions, found null"},
             {R"("h264")", "expected struct TranscodeOptions, found the string \"h264\""},
             {R"({"targetCodec":null})",
              "field `targetCodec` of struct TranscodeOptions: expected a string, found null"},
             {R"({"targetCodec":"h264","speed":2})",
              "field `speed` of struct TranscodeOptions: expected a string or null, found the number 2"},
             {R"([1])", "field `targetCodec` of struct TranscodeOptions: expected a string, found the number 1"},
         }) {
        std::string args = std::string(R"({"paths":[],"options":)") + c.options + "}";
        auto decoded = decode_transcode_videos_args(args);
        ASSERT_FALSE(decoded) << args;
        EXPECT_EQ(decoded.error().message, prefix + c.fault) << args;
    }
    // Unlike `mark_videos`, where an absent `options` decodes to nullopt, transcoding requires the
    // key.
    EXPECT_EQ(decode_transcode_videos_args(R"({"paths":[]})").error().message,
              "command transcode_videos: missing required argument `options`");
}
