// Unmarking real files: markers removed into a working copy, the file replaced whole, the name
// from before marking given back when it is free.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "inspect.hpp"
#include "pipeline/mark.hpp"
#include "pipeline/unmark.hpp"
#include "platform/fault.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

namespace nimbrel::test {
namespace {

using nlohmann::json;

// Reads XMP-dc:Subject from ExifTool's JSON output and returns the tag's JSON text, or an empty
// string when the file has none, so comparing to empty checks that all subjects, markers included,
// are gone.
std::string subjects_text(const std::string& path) {
    json out = json::parse(run_exiftool_tool({"-j", "-XMP-dc:Subject", path}));
    return out[0].contains("Subject") ? out[0]["Subject"].dump() : "";
}

// A marked file of the given kind, made once per test program, copied under any name.
std::string marked_copy(Media kind, const std::string& path) {
    // Marked bytes cached per media kind for the life of the test program: only the first request
    // for a kind runs a real mark, and later calls just write the cached bytes at the new path.
    static std::map<Media, std::string> bytes;
    if (!bytes.contains(kind)) {
        TempDir dir;
        std::string source = make_media(kind, dir.file(kind == Media::mp4 ? "m.mp4" : "m.jpg"));
        FakeApp app;
        // Marked with a single marker id; the unmark tests expect exactly this id among the
        // removed markers.
        auto marked = mark_batch(app.handle, std::vector<std::string>{source},
                                 {.marker_ids = {"synthetic-performer"}}, real_tools());
        // The marked output is read here, before the temporary folder and its source go at the end
        // of this block.
        bytes[kind] = read_bytes(*marked->at(0).output_path);
    }
    write_bytes(path, bytes[kind]);
    return path;
}

// One unmark run: its records and the mark-progress events it emitted, an event name that unmark
// shares with mark.
struct Batch {
    std::vector<UnmarkResult> results;
    std::vector<Event> events;
};

// Runs unmark_batch with a fresh fake app; a failed batch records a test failure and yields no
// records, and only mark-progress events are kept.
Batch unmark(std::vector<std::string> paths, const ToolPaths& tools = real_tools()) {
    FakeApp app;
    auto results = unmark_batch(app.handle, paths, tools);
    EXPECT_TRUE(results) << results.error();
    return {results.value_or(std::vector<UnmarkResult>{}), app.emitter.events("mark-progress")};
}

// Stage names of the events, in emission order.
std::vector<std::string> stages(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(json::parse(e.payload)["stage"]);
    return out;
}

TEST(UnmarkRestore, NamesFromBeforeMarking) {
    // Each case gives a marked file's name, an optional file already in the folder, the name the
    // file should end with, and the expected note.
    struct Case {
        const char* name;
        const char* other;      // a file already in the folder, or null
        const char* final_name;
        const char* note;
    } cases[] = {
        {"clip_marked.mp4", nullptr, "clip.mp4", "已移除标记 · 文件名已还原为 clip.mp4"},
        {"clip_marked (2).mp4", nullptr, "clip.mp4", "已移除标记 · 文件名已还原为 clip.mp4"},
        {"clip_marked.mp4", "clip.mp4", "clip_marked.mp4", "已移除标记 · 目录中已存在 clip.mp4，保留现文件名"},
        {"clip (2).mp4", nullptr, "clip (2).mp4", "已移除标记"},
        {"clip_marked (x).mp4", nullptr, "clip_marked (x).mp4", "已移除标记"},
        {"_marked.mp4", nullptr, "_marked.mp4", "已移除标记"},
        {" (2).mp4", nullptr, " (2).mp4", "已移除标记"},
        {"Clip_MARKED.JPG", nullptr, "Clip_MARKED.JPG", "已移除标记"},
        {"Clip_marked.JPG", nullptr, "Clip.JPG", "已移除标记 · 文件名已还原为 Clip.JPG"},
        {"sale 50%off %d_marked.mp4", nullptr, "sale 50%off %d.mp4", "已移除标记 · 文件名已还原为 sale 50%off %d.mp4"},
    };
    // Rules traced by the cases: a trailing _marked, optionally followed by a space and digits in
    // parentheses, is removed, and the new name is used only when it is free. clip (2) without
    // _marked, a non-digit (x), the empty stem of _marked, and a differently cased _MARKED all
    // keep their names with the plain note; percent signs pass through as literal text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Only the two .JPG cases use JPEG bytes; every other case is an MP4.
        bool jpeg = std::string_view(c.name).ends_with(".JPG");
        std::string path = marked_copy(jpeg ? Media::jpeg : Media::mp4, dir.file(c.name));
        // The existing file gets known content, so the test can see that it was neither
        // overwritten nor moved.
        if (c.other) write_bytes(dir.file(c.other), "other");
        Batch batch = unmark({path});
        ASSERT_EQ(batch.results.size(), 1u);
        const UnmarkResult& r = batch.results[0];
        ASSERT_EQ(r.status, UnmarkStatus::success) << r.error.value_or("");
        EXPECT_EQ(r.output_path, dir.file(c.final_name));
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.removed_marker_ids, std::vector<std::string>{"synthetic-performer"});
        EXPECT_EQ(subjects_text(dir.file(c.final_name)), "");
        // The folder must hold just the final name and the existing file, so the working copy and
        // any name claim are gone.
        std::vector<std::string> names{c.final_name};
        if (c.other) names.push_back(c.other);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_names(dir.path()), names);
        if (c.other) {
            EXPECT_EQ(read_bytes(dir.file(c.other)), "other");
        }
        // A successful unmark passes through writing and verifying before done.
        EXPECT_EQ(stages(batch.events), (std::vector<std::string>{"writing", "verifying", "done"}));
        // The first event carries the path the file had when the batch started, not the restored
        // one.
        EXPECT_EQ(json::parse(batch.events[0].payload)["path"], path);
    }
}

TEST(UnmarkShortCuts, FileWithoutMarkersIsNotMarked) {
    TempDir dir;
    // A fresh PNG was never marked, so unmark stops early.
    std::string path = make_media(Media::png, dir.file("p.png"));
    std::string before = read_bytes(path);
    Batch batch = unmark({path});
    const UnmarkResult& r = batch.results[0];
    EXPECT_EQ(r.status, UnmarkStatus::not_marked);
    EXPECT_EQ(r.note, "未检测到本工具写入的标记");
    EXPECT_TRUE(r.removed_marker_ids.empty());
    EXPECT_EQ(stages(batch.events), std::vector<std::string>{"not_marked"});
    // The bytes are unchanged and no other name appears, so no working copy was left.
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"p.png"});
}

// ExifTool names variants of the listed image formats by what they hold: a WebP with any
// metadata (or alpha, or animation) is "Extended WEBP", which marking makes every WebP, one coded
// losslessly gets " (lossless)", an animated PNG is "APNG". Each must stay a directly writable
// image, or the tool could neither mark such a file nor take back its own marker; every frame
// stays.
TEST(UnmarkRoundTrip, ImageVariantsAreMarkedInspectedThenCleanedAndRenamedBack) {
    struct Case {
        const char* label;
        Media media;
        const char* name;
        bool titled;             // given metadata first
        const char* marked_type;  // ExifTool's FileType of the marked copy
        int frames;              // an animation's frame count, 0 for a still
    } cases[] = {
        {"extended WebP", Media::webp, "w.webp", true, "Extended WEBP", 0},
        {"lossless WebP", Media::webp_lossless, "ll.webp", false, "Extended WEBP (lossless)", 0},
        {"lossless WebP with metadata", Media::webp_lossless, "llt.webp", true, "Extended WEBP (lossless)", 0},
        {"animated PNG", Media::apng, "moving.png", false, "APNG", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string source = make_media(c.media, dir.file(c.name));
        // The titled cases add an XMP title before marking, so the source already carries metadata
        // when marking starts.
        if (c.titled) run_exiftool_tool({"-q", "-overwrite_original", "-XMP-dc:Title=t", source});
        FakeApp app;
        auto marked = mark_batch(app.handle, std::vector<std::string>{source},
                                 {.marker_ids = {"synthetic-performer"}}, real_tools());
        ASSERT_TRUE(marked);
        ASSERT_EQ(marked->at(0).status, MarkStatus::success) << marked->at(0).error.value_or("");
        std::string output = *marked->at(0).output_path;
        // Checks the marked copy's file type as ExifTool reports it and, for an animation, its
        // frame count.
        json facts = json::parse(run_exiftool_tool({"-j", "-FileType", "-AnimationFrames", output}))[0];
        EXPECT_EQ(facts["FileType"], c.marked_type);
        if (c.frames) {
            EXPECT_EQ(facts["AnimationFrames"], c.frames);
        }

        // inspect_batch must classify the marked copy as an image and find the mark keyword in it.
        auto inspected = inspect_batch(exiftool_path(), std::vector<std::string>{output});
        ASSERT_TRUE(inspected);
        EXPECT_EQ(inspected->at(0).media_kind, MediaKind::image);
        EXPECT_TRUE(inspected->at(0).has_mark_keyword);
        // Deleting the source frees its name; otherwise the unmark would keep the _marked name, as
        // the occupied-name case of NamesFromBeforeMarking shows.
        std::filesystem::remove(source);

        Batch batch = unmark({output});
        const UnmarkResult& r = batch.results[0];
        ASSERT_EQ(r.status, UnmarkStatus::success) << r.error.value_or("");
        EXPECT_EQ(r.output_path, source);
        EXPECT_EQ(r.note, std::string("已移除标记 · 文件名已还原为 ") + c.name);
        EXPECT_EQ(subjects_text(source), "");
        // The animated PNG keeps all three frames through the unmark.
        if (c.frames) {
            EXPECT_EQ(json::parse(run_exiftool_tool({"-j", "-AnimationFrames", source}))[0]["AnimationFrames"],
                      c.frames);
        }
        // Only the restored name remains in the folder.
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{c.name});
    }
}

TEST(UnmarkRefusals, FailTheFileAndLeaveItUntouched) {
    TempDir dir;
    std::string sidecar = dir.file("s.xmp");
    // An XMP sidecar whose Subject holds a value, written by ExifTool -o from the tag alone.
    run_exiftool_tool({"-q", "-XMP-dc:Subject=contains-synthetic-performer", "-o", sidecar});
    // Marked JPEG bytes under a name with no extension.
    std::string bare = marked_copy(Media::jpeg, dir.file("photo"));
    // The bare file appears twice: with real tools it fails for its missing extension, and with
    // empty ToolPaths it fails for the missing exiftool, so the tool check comes before the
    // extension check.
    struct Case {
        std::string path;
        ToolPaths tools;
        std::string error;
    } cases[] = {
        {sidecar, real_tools(), "该容器格式不支持修改元数据: XMP"},
        {bare, real_tools(), "文件缺少扩展名，无法处理"},
        {bare, {}, "未找到 exiftool，请重新安装应用"},
        {dir.file("gone.jpg"), real_tools(), "文件不存在或不可访问"},
    };
    // Names and bytes are taken before any run; no refusal may change them.
    auto names = list_names(dir.path());
    std::string sidecar_bytes = read_bytes(sidecar), bare_bytes = read_bytes(bare);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Batch batch = unmark({c.path}, c.tools);
        EXPECT_EQ(batch.results[0].status, UnmarkStatus::failed);
        EXPECT_EQ(batch.results[0].error, c.error);
        // A refused file emits only the failed stage.
        EXPECT_EQ(stages(batch.events), std::vector<std::string>{"failed"});
    }
    EXPECT_EQ(list_names(dir.path()), names);
    EXPECT_EQ(read_bytes(sidecar), sidecar_bytes);
    EXPECT_EQ(read_bytes(bare), bare_bytes);
}

// A hook that fails `operation` on `target` with `code`.
platform::FaultHook refusing(std::string operation, std::string target, int code) {
    // Returns the code only for the matching operation on that exact path; every other call gets
    // nullopt and goes on normally.
    return [=](std::string_view op, const std::string& path) -> std::optional<int> {
        if (op == operation && path == target) return code;
        return std::nullopt;
    };
}

TEST(UnmarkFaults, RefusedMoveOverTheSourceKeepsItWhole) {
    TempDir dir;
    std::string path = marked_copy(Media::jpeg, dir.file("a_marked.jpg"));
    std::string before = read_bytes(path);
    // Replacing the source with the cleaned copy is refused with a permission error.
    FaultScope faults(refusing("replace_file", path, test::os_code(platform::ErrorKind::permission_denied)));
    Batch batch = unmark({path});
    // The error text is a fixed prefix followed by the OS text for that error kind.
    EXPECT_EQ(batch.results[0].error, "替换源文件失败: " + test::os_text(platform::ErrorKind::permission_denied));
    // The source keeps its marked bytes, and the cleaned copy does not stay beside it.
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a_marked.jpg"});
}

TEST(UnmarkFaults, RefusedRestoreKeepsTheCleanedFileUnderItsName) {
    TempDir dir;
    std::string path = marked_copy(Media::jpeg, dir.file("a_marked.jpg"));
    // Only the move onto the restored name a.jpg is refused; the cleaning and the replacement of
    // the source go through.
    FaultScope faults(refusing("move_new", dir.file("a.jpg"), test::os_code(platform::ErrorKind::permission_denied)));
    Batch batch = unmark({path});
    const UnmarkResult& r = batch.results[0];
    // A failed rename does not fail the file: it stays cleaned under a_marked.jpg, with the OS
    // text in the note.
    EXPECT_EQ(r.status, UnmarkStatus::success);
    EXPECT_EQ(r.output_path, path);
    EXPECT_EQ(r.note, "已移除标记 · 文件名还原失败，保留现名: " + test::os_text(platform::ErrorKind::permission_denied));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a_marked.jpg"}) << "the placeholder must go";
    EXPECT_EQ(subjects_text(path), "");
}

// The cleaned file is flushed before it replaces the source: when that fails the source is as it
// was. A restored name that can't be put on the disk goes back, the cleaned file kept under the
// name it has, with the usual note.
TEST(UnmarkFaults, AFailingFlushKeepsTheSourceOrItsName) {
    TempDir dir;
    std::string path = marked_copy(Media::jpeg, dir.file("a_marked.jpg"));
    std::string before = read_bytes(path);
    const std::string io = test::os_text(platform::ErrorKind::other);
    // The lambda is invoked at once, so the FaultScope ends before the checks below and their file
    // reads run without faults.
    Batch batch = [&] {
        FaultScope faults([](std::string_view op, const std::string&) -> std::optional<int> {
            // Every file flush fails, so the cleaned copy never replaces the source.
            return op == "flush_file" ? std::optional<int>(test::os_code(platform::ErrorKind::other)) : std::nullopt;
        });
        return unmark({path});
    }();
    EXPECT_EQ(batch.results[0].status, UnmarkStatus::failed);
    EXPECT_EQ(batch.results[0].error, "写入磁盘失败: " + io);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a_marked.jpg"});

    // The first flush of the folder (the cleaned file over the source) holds, the second (the
    // restored name) fails.
    int folder_flushes = 0;
    {
        // Counts folder flushes and fails only the second one; the same path still has its marker,
        // because the first run changed nothing.
        FaultScope faults([&](std::string_view op, const std::string&) -> std::optional<int> {
            if (op == "flush_dir" && ++folder_flushes == 2) return test::os_code(platform::ErrorKind::other);
            return std::nullopt;
        });
        batch = unmark({path});
    }
    const UnmarkResult& r = batch.results[0];
    EXPECT_EQ(r.status, UnmarkStatus::success);
    EXPECT_EQ(r.output_path, path);
    // The note nests the flush error inside the rename-failure note.
    EXPECT_EQ(r.note, "已移除标记 · 文件名还原失败，保留现名: 写入磁盘失败: " + io);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a_marked.jpg"});
    EXPECT_EQ(subjects_text(path), "");
}

// Both workers want clip.jpg back; the exclusive claim lets only one have it.
TEST(UnmarkConcurrency, TwoRestoresToOneName) {
    TempDir dir;
    std::string first = marked_copy(Media::jpeg, dir.file("clip_marked.jpg"));
    std::string second = marked_copy(Media::jpeg, dir.file("clip_marked (2).jpg"));
    // Both files want clip.jpg and can run on the pool's two workers; which one wins is not fixed,
    // so the loop accepts either order.
    Batch batch = unmark({first, second});
    ASSERT_EQ(batch.results.size(), 2u);
    int restored = 0;
    for (const auto& r : batch.results) {
        ASSERT_EQ(r.status, UnmarkStatus::success);
        if (r.output_path == dir.file("clip.jpg")) {
            ++restored;
        } else {
            EXPECT_EQ(r.output_path, r.path);
            EXPECT_EQ(r.note, "已移除标记 · 目录中已存在 clip.jpg，保留现文件名");
        }
    }
    // Exactly one file gets clip.jpg; the other keeps its own name with the occupied-name note,
    // and the folder ends with two files.
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(list_names(dir.path()).size(), 2u);
}

// 70 Chinese characters (210 bytes): with the working names' suffixes and ExifTool's own beside
// them, close to the 255-byte limit of Linux file systems (which Wine keeps its names on too).
// Marked, remuxed and unmarked like any other name, with no cleanup line for a file never made.
TEST(LongNames, AreMarkedRemuxedAndUnmarked) {
    TempDir dir;
    std::string stem;
    // Each character is three bytes in UTF-8, so 70 of them make the 210 bytes.
    for (int i = 0; i < 70; ++i) stem += "长";
    const std::string photo = make_media(Media::jpeg, dir.file(stem + ".jpg"));
    const std::string film = make_media(Media::h264_mkv, dir.file(stem + ".mkv"));
    // Standard error is captured across the mark and the unmark and must stay empty.
    testing::internal::CaptureStderr();
    FakeApp app;
    auto marked = mark_batch(app.handle, std::vector<std::string>{photo, film},
                             {.marker_ids = {"synthetic-performer"}, .remux_unsupported = true}, real_tools());
    ASSERT_TRUE(marked) << marked.error();
    for (const auto& r : *marked) EXPECT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
    EXPECT_EQ(marked->at(0).output_path, dir.file(stem + "_marked.jpg"));
    EXPECT_EQ(marked->at(1).output_path, dir.file(stem + "_marked.mp4"));

    // Freeing the source name lets the unmark give the JPEG its name back.
    std::filesystem::remove(native_path(photo));
    Batch batch = unmark({dir.file(stem + "_marked.jpg")});
    EXPECT_EQ(batch.results.at(0).status, UnmarkStatus::success) << batch.results.at(0).error.value_or("");
    EXPECT_EQ(batch.results.at(0).output_path, photo);
    EXPECT_EQ(subjects_text(photo), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // What remains: the restored photo, the untouched MKV source and its marked MP4.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{stem + ".jpg", stem + ".mkv", stem + "_marked.mp4"}));
}

TEST(UnmarkHelpers, RestoredStem) {
    // Digits in parentheses after _marked and a space are removed with the suffix: a_marked (12)
    // gives a.
    EXPECT_EQ(restored_stem("a_marked (12)"), "a");
    // Empty or non-digit parentheses give no stem.
    EXPECT_EQ(restored_stem("a_marked ()"), std::nullopt);
    EXPECT_EQ(restored_stem("a_marked (1a)"), std::nullopt);
    // Only the last _marked is removed.
    EXPECT_EQ(restored_stem("x_marked_marked"), "x_marked");
    // An empty stem is refused even when a valid counter follows.
    EXPECT_EQ(restored_stem("_marked (3)"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::test
