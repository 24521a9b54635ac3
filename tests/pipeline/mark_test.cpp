// Marking real files with the real ExifTool and FFmpeg: output modes, short cuts, refusals,
// free space, output names, seams for refused deletions and moves, and sources kept whole.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/wait.h>
#endif
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "pipeline/ffmpeg_output.hpp"
#include "pipeline/job.hpp"
#include "pipeline/mark.hpp"
#include "pipeline/names.hpp"
#include "pipeline/work_folder.hpp"
#include "pipeline/unmark.hpp"
#include "transcode/batch.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/mark_batch.hpp"
#include "support/stand_in.hpp"
#include "support/support.hpp"
#include "transcode/video_probe.hpp"
#include "tools.hpp"

namespace nimbrel::test {
namespace {

using nlohmann::json;


#ifdef _WIN32
// The separator is put in front of a file name in the fault hooks below, so a fragment such as
// "/a.jpg" only matches a path whose last part starts with "a.jpg". It does not match a name like
// "data.jpg" that merely ends with it.
constexpr const char* sep = "\\";
#else
constexpr const char* sep = "/";
#endif

// Runs the test body in `dir` and goes back to the folder it was in, however the body ends.
class WorkingFolderScope {
public:
    // The current folder is captured in the initializer list, before the body changes it. If
    // changing to `dir` throws, no object exists, and the folder was never left.
    explicit WorkingFolderScope(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // Restoring here covers every way the test body ends, including a failed ASSERT that returns
    // early from the test function.
    ~WorkingFolderScope() { std::filesystem::current_path(before_); }
    // Copying is disabled because two copies would each restore the saved folder, and the second
    // restore could undo a later change.
    WorkingFolderScope(const WorkingFolderScope&) = delete;
    WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

private:
    std::filesystem::path before_;
};

// ExifTool's -j output is an array with one object per file, so element 0 is this file. One
// keyword comes back as a plain string and several as an array, so both shapes are turned into a
// vector. A file with no XMP-dc:Subject at all gives an empty list.
std::vector<std::string> subjects_in(const std::string& path) {
    json out = json::parse(run_exiftool_tool({"-j", "-XMP-dc:Subject", path}));
    if (!out[0].contains("Subject")) return {};
    if (out[0]["Subject"].is_string()) return {out[0]["Subject"].get<std::string>()};
    return out[0]["Subject"].get<std::vector<std::string>>();
}

// Keeps, in emission order, the "stage" of each event whose JSON payload names `path`. A direct
// mark therefore reads {"writing", "verifying", "done"}. Every payload must be JSON, or parse
// throws.
std::vector<std::string> stages(const std::vector<Event>& events, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        json p = json::parse(e.payload);
        if (p["path"] == path) out.push_back(p["stage"]);
    }
    return out;
}

// One row of the output-mode table: the medium and name to create, the mode to run, and what the
// folder, note and permission bits must show afterwards.
struct ModeCase {
    const char* label;
    Media media;
    const char* source_name;
    MarkOutput output;
    const char* output_name;        // in the folder afterwards
    bool source_remains;            // the source's name is still there
    // The expected MarkResult::note. nullptr stands for a result with no note.
    const char* note;
    // Applied to the source with chmod before marking, on POSIX only.
    unsigned source_mode = 0600;
    unsigned output_mode = 0600;    // under the umask 027 of the table
};

// Every row runs in its own empty folder, so the name listing sees only that row's files.
TEST(MarkModes, EachModeForADirectAndARemuxFile) {
    // The mode rows are worked through the umask of 027. For the setuid row, 04775 minus the
    // special bits is 0775, and 0775 & ~027 is 0750. For the open row, 0666 & ~027 is 0640.
    const ModeCase cases[] = {
        {"direct, copy", Media::jpeg, "Photo.JPG", MarkOutput::new_copy, "Photo_marked.jpg", true, nullptr},
        {"direct, overwrite", Media::jpeg, "Photo.JPG", MarkOutput::overwrite, "Photo.JPG", true, "已覆盖源文件"},
        {"direct, overwrite+rename", Media::jpeg, "Photo.JPG", MarkOutput::rename_overwrite, "Photo_marked.jpg", false,
         "已重命名为 _marked 并删除原文件"},
        // A new copy takes the source's bits as cp does: masked by the umask, never setuid,
        // setgid or sticky.
        {"direct, copy of a setuid group-writable source", Media::jpeg, "Photo.JPG", MarkOutput::new_copy,
         "Photo_marked.jpg", true, nullptr, 04775, 0750},
        {"remux, copy", Media::h264_mkv, "b.mkv", MarkOutput::new_copy, "b_marked.mp4", true,
         "已无损重封装为 MP4（字幕/章节等附加流未保留）"},
        {"remux, overwrite", Media::h264_mkv, "b.mkv", MarkOutput::overwrite, "b.mp4", false,
         "已无损重封装为 MP4（字幕/章节等附加流未保留） · 已替换源文件为同名 MP4"},
        {"remux, overwrite+rename", Media::h264_mkv, "b.mkv", MarkOutput::rename_overwrite, "b_marked.mp4", false,
         "已无损重封装为 MP4（字幕/章节等附加流未保留） · 已重命名为 _marked 并删除原文件"},
        {"remux, copy of an open source", Media::h264_mkv, "b.mkv", MarkOutput::new_copy, "b_marked.mp4", true,
         "已无损重封装为 MP4（字幕/章节等附加流未保留）", 0666, 0640},
    };
#ifndef _WIN32
    // ::umask returns the mask it replaces. The struct saves that value and puts it back on scope
    // exit, so the 027 the table's modes depend on holds only inside this test.
    struct UmaskScope {
        mode_t saved = ::umask(027);
        ~UmaskScope() { ::umask(saved); }
    } umask_scope;
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string source = make_media(c.media, dir.file(c.source_name));
        // The source's bytes are taken before marking, so the new-copy and in-place-overwrite rows
        // can show whether the source changed.
        std::string before = read_bytes(source);
#ifndef _WIN32
        ::chmod(source.c_str(), c.source_mode);
#endif
        // In this table only the H.264 Matroska rows go through the MP4 copy; every JPEG row is
        // written directly.
        bool remux = c.media == Media::h264_mkv;
        MarkJobOptions options = DEFAULT_MARK;
        options.output = c.output;

        MarkBatch batch = mark({source}, options);
        ASSERT_EQ(batch.results.size(), 1u);
        const MarkResult& r = batch.results[0];
        // An ASSERT inside the loop returns from the whole test, so rows after a failing one are
        // not run.
        ASSERT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
        EXPECT_EQ(r.path, source);
        EXPECT_EQ(r.output_path, dir.file(c.output_name));
        EXPECT_EQ(r.remuxed, remux);
        // The table's C string is turned into an optional, so a nullptr row demands that the
        // result carries no note at all.
        EXPECT_EQ(r.note, c.note ? std::optional<std::string>(c.note) : std::nullopt);
        EXPECT_EQ(r.marker_ids, std::vector<std::string>{"synthetic-performer"});
        EXPECT_EQ(r.subjects, std::vector<std::string>{"contains-synthetic-performer"});
        // The subjects are read back from the file on disk, not only from the result, so the
        // written keywords are checked for real.
        EXPECT_EQ(subjects_in(*r.output_path), r.subjects);

        // The folder must hold the output name, plus the source name when the source remains under
        // a different name. For "direct, overwrite" both names are "Photo.JPG", so only one is
        // expected. The list is sorted, as the comparison expects list_names' result in that
        // order.
        std::vector<std::string> expected_names{c.output_name};
        if (c.source_remains && std::string(c.output_name) != c.source_name) expected_names.push_back(c.source_name);
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(list_names(dir.path()), expected_names) << "working files or placeholders left behind";
        // Only a new copy promises an untouched source. In the rename mode the source's name is
        // gone.
        if (c.source_remains && c.output == MarkOutput::new_copy) {
            EXPECT_EQ(read_bytes(source), before);
        }
        // A direct overwrite rewrites the source under its own name, so its bytes must differ. A
        // remux overwrite removes the source name, so there is nothing to compare.
        if (c.output == MarkOutput::overwrite && !remux) {
            EXPECT_NE(read_bytes(source), before);
        }
#ifndef _WIN32  // Windows keeps no permission bits
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits of st_mode.
        struct stat st {};
        ASSERT_EQ(::stat(r.output_path->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.output_mode)
            << (c.output != MarkOutput::new_copy ? "a file that replaces its source keeps the source's mode"
                                                 : "a new copy is never more open than its source and the umask allow");
#endif

        // A remux file reports "remuxing" before the same three stages a direct file goes through.
        std::vector<std::string> want = remux ? std::vector<std::string>{"remuxing", "writing", "verifying", "done"}
                                              : std::vector<std::string>{"writing", "verifying", "done"};
        EXPECT_EQ(stages(batch.events, source), want);
        // A one-file batch numbers its file 0 of 1 in the first event.
        json first = json::parse(batch.events.front().payload);
        EXPECT_EQ(first["index"], 0);
        EXPECT_EQ(first["total"], 1);
    }
}

// ExifTool reads "%" codes in the name it is told to write; the marked copy of "50%off %d.jpg"
// still lands on its own working name, and nothing else appears in the folder.
TEST(MarkNames, PercentSignsInTheNameAreWrittenAsTheyStand) {
    TempDir dir;
    // The name holds both "%o"-like text and "%d", so any code ExifTool expanded would show up as
    // a different output name.
    std::string source = make_media(Media::jpeg, dir.file("sale 50%off %d.jpg"));
    MarkBatch batch = mark({source});
    ASSERT_EQ(batch.results.size(), 1u);
    const MarkResult& r = batch.results[0];
    ASSERT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
    EXPECT_EQ(r.output_path, dir.file("sale 50%off %d_marked.jpg"));
    // Exactly these two names: no file named by an expanded code, and no working file left behind.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"sale 50%off %d.jpg", "sale 50%off %d_marked.jpg"}));
}

TEST(MarkShortCuts, AlreadyMarkedFileIsLeftAlone) {
    TempDir dir;
    std::string source = make_media(Media::png, dir.file("p.png"));
    // The first run produces the marked copy that the second run is given as its source.
    MarkBatch first = mark({source});
    ASSERT_EQ(first.results[0].status, MarkStatus::success);
    std::string marked = *first.results[0].output_path;
    // A snapshot of the marked file's bytes and the folder listing, both of which the second run
    // must leave as they are.
    std::string before = read_bytes(marked);
    auto names = list_names(dir.path());

    MarkBatch again = mark({marked});
    const MarkResult& r = again.results[0];
    EXPECT_EQ(r.status, MarkStatus::already_marked);
    EXPECT_EQ(r.note, "原文件已包含所选标记，无需处理");
    // Nothing is written for an already-marked file, so no output path is reported.
    EXPECT_EQ(r.output_path, std::nullopt);
    EXPECT_EQ(r.marker_ids, std::vector<std::string>{"synthetic-performer"});
    // The only event for the file is "already_marked": no writing or verifying stage is announced.
    EXPECT_EQ(stages(again.events, marked), std::vector<std::string>{"already_marked"});
    EXPECT_EQ(read_bytes(marked), before);
    EXPECT_EQ(list_names(dir.path()), names);
}

// The command keeps a repeated id as it came; the file gets the keyword once, however long the
// list.
TEST(MarkShortCuts, ARepeatedMarkerIdWritesItsKeywordOnce) {
    TempDir dir;
    std::string source = make_media(Media::jpeg, dir.file("p.jpg"));
    MarkJobOptions options = DEFAULT_MARK;
    // A thousand copies of one id, to show the written keyword list does not grow with repeats.
    options.marker_ids.assign(1000, "synthetic-performer");
    MarkBatch batch = mark({source}, options);
    ASSERT_EQ(batch.results.size(), 1u);
    const MarkResult& r = batch.results[0];
    ASSERT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
    // One id gives one subject, both in the result and in the file read back below.
    EXPECT_EQ(r.subjects, std::vector<std::string>{"contains-synthetic-performer"});
    EXPECT_EQ(subjects_in(*r.output_path), r.subjects);
    EXPECT_EQ(r.marker_ids, std::vector<std::string>{"synthetic-performer"});
}

// One refusal: the path and options to run, the tool paths given, and the exact error text
// expected. No row sets `remuxed`, so every refusal must report false.
struct RefusalCase {
    const char* label;
    std::string path;
    MarkJobOptions options;
    ToolPaths tools;
    std::string error;
    bool remuxed = false;
};

TEST(MarkRefusals, FailTheFileAndTouchNothing) {
    TempDir dir;
    std::string mkv = make_media(Media::mkv, dir.file("v.mkv"));
    // A text file with an extension that no container matches, and a folder, for the unsupported
    // and not-a-file rows.
    std::string text = dir.file("notes.txt");
    write_bytes(text, "plain text\n");
    std::filesystem::create_directories(dir.file("folder"));
    MarkJobOptions no_remux = DEFAULT_MARK;
    no_remux.remux_unsupported = false;
    // A designated initializer starts from MarkJobOptions' own defaults, not DEFAULT_MARK, with an
    // empty marker list.
    MarkJobOptions no_markers{.marker_ids = {}};
    // Only ExifTool is given, and the ffmpeg path keeps its default.
    ToolPaths no_ffmpeg{.exiftool = exiftool_path()};
    // No tool runs for a file without an extension: one that is missing would fail otherwise.
    ToolPaths absent_tools{.exiftool = dir.file("no-exiftool"), .ffmpeg = dir.file("no-ffmpeg")};
    // Real JPEG and MP4 contents under names without an extension. They show the refusal comes
    // from the name, not the contents.
    std::string photo = make_media(Media::jpeg, dir.file("photo"));
    std::string clip = make_media(Media::mp4, dir.file("clip"));
    // The "no exiftool" row passes `{}`, so neither tool path is set.
    const RefusalCase cases[] = {
        {"remux off", mkv, no_remux, real_tools(), "该格式需先无损转为 MP4，请勾选转换选项后重试"},
        {"no ffmpeg", mkv, DEFAULT_MARK, no_ffmpeg, "未找到 ffmpeg，无法转换该格式"},
        {"no exiftool", mkv, DEFAULT_MARK, {}, "未找到 exiftool，请重新安装应用"},
        {"no markers", mkv, no_markers, real_tools(), "未选择要写入的标记"},
        {"unsupported", text, DEFAULT_MARK, real_tools(), "暂不支持的容器格式: TXT"},
        {"missing", dir.file("gone.jpg"), DEFAULT_MARK, real_tools(), "文件不存在或不可访问"},
        {"folder", dir.file("folder"), DEFAULT_MARK, real_tools(), "文件不存在或不可访问"},
        {"jpeg without extension", photo, DEFAULT_MARK, real_tools(), "文件缺少扩展名，无法处理"},
        {"mp4 without extension", clip, DEFAULT_MARK, real_tools(), "文件缺少扩展名，无法处理"},
#ifndef _WIN32  // Windows drops a name's trailing dots
        {"name ending in a dot", make_media(Media::jpeg, dir.file("photo.")), DEFAULT_MARK, real_tools(),
         "文件缺少扩展名，无法处理"},
#endif
        {"checked before any tool", clip, DEFAULT_MARK, absent_tools, "文件缺少扩展名，无法处理"},
    };
    // The listing is taken after every fixture, including "photo.", exists. Each row must leave
    // the folder exactly as it was.
    auto names = list_names(dir.path());
    // The MKV's bytes are checked after every row, even rows aimed at other paths, so no refusal
    // touches a neighbouring file.
    std::string mkv_bytes = read_bytes(mkv);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MarkBatch batch = mark({c.path}, c.options, c.tools);
        ASSERT_EQ(batch.results.size(), 1u);
        const MarkResult& r = batch.results[0];
        EXPECT_EQ(r.status, MarkStatus::failed);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.remuxed, c.remuxed);
        // A refused file announces only the "failed" stage, with no work stage before it.
        EXPECT_EQ(stages(batch.events, c.path), std::vector<std::string>{"failed"});
        EXPECT_EQ(list_names(dir.path()), names);
        EXPECT_EQ(read_bytes(mkv), mkv_bytes);
    }
}

TEST(MarkRefusals, BareFileNameHasNoFolder) {
    TempDir dir;
    make_media(Media::jpeg, dir.file("clip.jpg"));
    // The working folder is moved into `dir`, so "clip.jpg" names a real file. The refusal still
    // comes from the path having no folder part.
    WorkingFolderScope scope(dir.path());
    MarkBatch batch = mark({"clip.jpg"});
    EXPECT_EQ(batch.results[0].error, "无法确定文件所在目录");
}

TEST(MarkRefusals, RelativePathWithAFolderFailsAtTheProbe) {
    TempDir dir;
    make_media(Media::jpeg, dir.file("a.jpg"));
    WorkingFolderScope scope(dir.path());
    // "./a.jpg" has a folder part, so it gets past the folder check and is refused later for not
    // being absolute.
    MarkBatch batch = mark({"./a.jpg"});
    EXPECT_EQ(batch.results[0].error, "仅支持绝对路径: ./a.jpg");
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(MarkRemux, ExistingMp4BlocksOverwriteWithoutRename) {
    TempDir dir;
    std::string source = make_media(Media::h264_mkv, dir.file("b.mkv"));
    // A file that is not this job's already holds the name the remuxed overwrite would take.
    write_bytes(dir.file("b.mp4"), "someone else's");
    std::string before = read_bytes(source);
    MarkJobOptions options = DEFAULT_MARK;
    options.output = MarkOutput::overwrite;
    MarkBatch batch = mark({source}, options);
    EXPECT_EQ(batch.results[0].error, "覆盖失败：目录中已存在 b.mp4，请先移走该文件或取消「覆盖源文件」");
    // The result still reports `remuxed` as true, even though the file fails.
    EXPECT_TRUE(batch.results[0].remuxed);
    EXPECT_EQ(read_bytes(source), before);
    // The file that was already there keeps its contents, and the folder gains no working files.
    EXPECT_EQ(read_bytes(dir.file("b.mp4")), "someone else's");
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"b.mkv", "b.mp4"}));
}

TEST(MarkRemux, Mp4NamedFileHoldingMkvCannotClaimItsOwnName) {
    TempDir dir;
    std::string source = make_media(Media::h264_mkv, dir.file("tmp.mkv"));
    // Matroska contents under an .mp4 name. The overwrite's MP4 output would be "b.mp4", the
    // source itself, and that is refused like any other existing MP4.
    std::filesystem::rename(source, dir.file("b.mp4"));
    source = dir.file("b.mp4");
    std::string before = read_bytes(source);
    MarkJobOptions options = DEFAULT_MARK;
    options.output = MarkOutput::overwrite;
    MarkBatch batch = mark({source}, options);
    EXPECT_EQ(batch.results[0].error, "覆盖失败：目录中已存在 b.mp4，请先移走该文件或取消「覆盖源文件」");
    EXPECT_EQ(read_bytes(source), before);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"b.mp4"});
}

TEST(MarkRemux, FfmpegFailureQuotesItsLastFourLines) {
    TempDir dir;
    std::string source = make_media(Media::mkv, dir.file("b.mkv"));
    std::string ten_lines;
    // Ten lines, each padded with spaces and followed by an empty line. The expected tail shows
    // that blank lines are skipped, the padding is trimmed, and only the last four remain, joined
    // with " | ".
    for (int i = 1; i <= 10; ++i) ten_lines += "  line " + std::to_string(i) + " \n\n";
    // The first three are placed fake tools: one with ten lines on stderr and exit 1, one with
    // only whitespace on stderr and exit 1, and one given no options. "ffmpeg-none" names a file
    // that is never created.
    const std::map<std::string, std::string> programs = {
        {"ffmpeg", place_fake_tool(dir.path() / "ffmpeg", "ffmpeg", {.err = ten_lines, .exit_code = 1})},
        {"ffmpeg-blank", place_fake_tool(dir.path() / "ffmpeg-blank", "ffmpeg", {.err = "  \n\r\n", .exit_code = 1})},
        {"ffmpeg-silent", place_fake_tool(dir.path() / "ffmpeg-silent", "ffmpeg", {})},
        {"ffmpeg-none", dir.file("ffmpeg-none")},
    };
    struct {
        const char* program;
        const char* error;
    } cases[] = {
        {"ffmpeg", "无损转 MP4 失败: line 7 | line 8 | line 9 | line 10"},
        {"ffmpeg-blank", "无损转 MP4 失败: "},
        {"ffmpeg-silent", "无损转 MP4 失败: 未生成输出文件"},
        {"ffmpeg-none", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // Each row keeps the real ExifTool and swaps only the ffmpeg program.
        MarkBatch batch = mark({source}, DEFAULT_MARK, {.exiftool = exiftool_path(), .ffmpeg = programs.at(c.program)});
        const MarkResult& r = batch.results[0];
        // Rows with a fixed text compare it whole. For the program that cannot be started, only
        // the prefix is fixed, because the system's reason follows it.
        if (c.error) {
            EXPECT_EQ(r.error, c.error);
        } else {
            EXPECT_TRUE(r.error->starts_with("启动 ffmpeg 失败: ")) << *r.error;
        }
        EXPECT_TRUE(r.remuxed);
        EXPECT_EQ(stages(batch.events, source), (std::vector<std::string>{"remuxing", "failed"}));
        // The listing holds the source and the three placed programs. No partial MP4 or working
        // folder survives a failed copy.
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"b.mkv", "ffmpeg", "ffmpeg-blank", "ffmpeg-silent"}));
    }
}

TEST(MarkRemux, CopyArguments) {
    // The source path with a space is one argument. "-map 0:v?" and "0:a?" take video and audio
    // streams when present. "-map_metadata 0" carries the input's global tags, "-c copy" avoids
    // re-encoding, and "+faststart" puts the index at the front of the MP4.
    EXPECT_EQ(remux_arguments("/v/a b.avi", "copy.mp4"),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", "/v/a b.avi",
                                        "-map", "0:v?", "-map", "0:a?", "-map_metadata", "0", "-c", "copy",
                                        "-movflags", "+faststart", "copy.mp4"}));
}

// Containers ExifTool can't write, from outside: each marked through its MP4 copy with every
// stream, and the recording date, as they were.
TEST(MarkRemux, AviAndDatedMkvAreMarkedThroughTheirMp4Copy) {
    struct Case {
        const char* label;
        Media media;
        const char* name;
        const char* output;
        std::vector<std::string> codecs;        // as FFmpeg names them in the copy
        std::optional<std::string> create_date;  // ExifTool's, of the copy
    } cases[] = {
        {"MPEG-4 AVI with MP3", Media::avi, "old.avi", "old_marked.mp4", {"Video: mpeg4", "Audio: mp3"}, std::nullopt},
        {"MKV with a recording date", Media::dated_mkv, "dated.mkv", "dated_marked.mp4", {"Video: h264", "Audio: aac"},
         "2022:02:22 10:11:34"},
    };
    // Each container runs in its own folder. The source must come through unchanged, next to
    // exactly one MP4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string source = make_media(c.media, dir.file(c.name));
        const std::string before = read_bytes(source);
        MarkBatch batch = mark({source});
        const MarkResult& r = batch.results.at(0);
        ASSERT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
        EXPECT_TRUE(r.remuxed);
        EXPECT_EQ(r.output_path, dir.file(c.output));
        EXPECT_EQ(r.note, "已无损重封装为 MP4（字幕/章节等附加流未保留）");
        EXPECT_EQ(stages(batch.events, source),
                  (std::vector<std::string>{"remuxing", "writing", "verifying", "done"}));
        EXPECT_EQ(subjects_in(dir.file(c.output)), std::vector<std::string>{"contains-synthetic-performer"});
        // The output's stream lines are matched in order against the expected codecs, and their
        // count must match too.
        auto streams = stream_lines(dir.file(c.output));
        ASSERT_EQ(streams.size(), c.codecs.size());
        for (std::size_t i = 0; i < streams.size(); ++i)
            EXPECT_NE(streams[i].find(c.codecs[i]), std::string::npos) << streams[i];
        // Only the dated Matroska row expects a date; for it, QuickTime:CreateDate in the copy
        // must equal the source's recording date.
        if (c.create_date) {
            json dates = json::parse(run_exiftool_tool({"-j", "-QuickTime:CreateDate", dir.file(c.output)}));
            EXPECT_EQ(dates[0]["CreateDate"], *c.create_date);
        }
        EXPECT_EQ(read_bytes(source), before);
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{c.name, c.output}));
    }
}

// An MP4 or MOV written in fragments (browser and screen recordings), which ExifTool can't write:
// it goes the copy into MP4's way, as a remux container does, in every mode and with its refusals.
TEST(MarkRemux, FragmentedMp4AndMovGoTheCopysWay) {
    // Options with the copy into MP4 turned off, for the "remux off" row.
    MarkJobOptions no_remux = DEFAULT_MARK;
    no_remux.remux_unsupported = false;
    // Builds DEFAULT_MARK with only the output mode changed.
    auto with = [](MarkOutput output) {
        MarkJobOptions options = DEFAULT_MARK;
        options.output = output;
        return options;
    };
    // The note every successful remux carries, to which a mode's own note is appended after " · ".
    const std::string remuxed = "已无损重封装为 MP4（字幕/章节等附加流未保留）";
    struct Case {
        const char* label;
        const char* name;
        MarkJobOptions options;
        // When false, the ffmpeg path is cleared before marking.
        bool with_ffmpeg;
        std::optional<std::string> output;  // a success's; else the failure's text is `text`
        std::string text;                   // the note, or the failure
        bool was_remuxed;
        // Every row starts with "writing": the direct write is tried first, and the fragmented
        // file turns to the MP4 copy only afterwards.
        std::vector<std::string> stages;
    } cases[] = {
        {"new copy", "rec.mp4", DEFAULT_MARK, true, "rec_marked.mp4", remuxed, true,
         {"writing", "remuxing", "writing", "verifying", "done"}},
        {"rename and overwrite", "rec.mp4", with(MarkOutput::rename_overwrite), true, "rec_marked.mp4",
         remuxed + " · 已重命名为 _marked 并删除原文件", true, {"writing", "remuxing", "writing", "verifying", "done"}},
        {"a MOV overwritten", "rec.mov", with(MarkOutput::overwrite), true, "rec.mp4",
         remuxed + " · 已替换源文件为同名 MP4", true, {"writing", "remuxing", "writing", "verifying", "done"}},
        // Its MP4 would take the source's own name, as for any remux file named .mp4.
        {"an MP4 overwritten", "rec.mp4", with(MarkOutput::overwrite), true, std::nullopt,
         "覆盖失败：目录中已存在 rec.mp4，请先移走该文件或取消「覆盖源文件」", true,
         {"writing", "remuxing", "writing", "verifying", "failed"}},
        {"remux off", "rec.mp4", no_remux, true, std::nullopt, "该格式需先无损转为 MP4，请勾选转换选项后重试", false,
         {"writing", "failed"}},
        {"no ffmpeg", "rec.mov", DEFAULT_MARK, false, std::nullopt, "未找到 ffmpeg，无法转换该格式", false,
         {"writing", "failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // A plain MP4 is copied, without re-encoding, into a fragmented MP4 or MOV under the row's
        // name ("frag_keyframe+empty_moov"). The plain file is then removed, so the folder holds
        // only the source.
        const std::string plain = make_media(Media::mp4, dir.file("plain.mp4"));
        const std::string source = dir.file(c.name);
        run_tool(ffmpeg_path(), {"-nostdin", "-v", "error", "-y", "-i", spelled(plain), "-c", "copy", "-movflags",
                                 "frag_keyframe+empty_moov", spelled(source)});
        std::filesystem::remove(native_path(plain));
        const std::string before = read_bytes(source);
        // A "moof" box appears only in a fragmented file, so its absence would make the row test
        // nothing.
        ASSERT_NE(before.find("moof"), std::string::npos) << "the test is about a fragmented file";

        ToolPaths tools = real_tools();
        if (!c.with_ffmpeg) tools.ffmpeg.reset();
        MarkBatch batch = mark({source}, c.options, tools);
        const MarkResult& r = batch.results.at(0);
        EXPECT_EQ(r.remuxed, c.was_remuxed);
        EXPECT_EQ(stages(batch.events, source), c.stages);
        // Failure rows: the source keeps its bytes and stays alone in its folder.
        if (!c.output) {
            EXPECT_EQ(r.status, MarkStatus::failed);
            EXPECT_EQ(r.error, c.text);
            EXPECT_EQ(read_bytes(source), before);
            EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{c.name});
            continue;
        }
        ASSERT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
        EXPECT_EQ(r.output_path, dir.file(*c.output));
        EXPECT_EQ(r.note, c.text);
        EXPECT_EQ(subjects_in(*r.output_path), std::vector<std::string>{"contains-synthetic-performer"});
        auto streams = stream_lines(*r.output_path);
        // Both the H.264 video and the AAC audio of the plain file must survive the copy.
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_NE(streams[0].find("Video: h264"), std::string::npos) << streams[0];
        EXPECT_NE(streams[1].find("Audio: aac"), std::string::npos) << streams[1];
        std::vector<std::string> names{*c.output};
        // Only a new copy leaves the source's name in the folder. Overwrite and rename remove it.
        if (c.options.output == MarkOutput::new_copy) {
            names.push_back(c.name);
            EXPECT_EQ(read_bytes(source), before);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_names(dir.path()), names);
    }
}

// A copy FFmpeg can't make says why in FFmpeg's words, not with the streams it mapped.
TEST(MarkRemux, StreamsMp4CannotHoldFailWithFfmpegsReason) {
    TempDir dir;
    // VP8 video, which MP4 has no tag for, so FFmpeg refuses the copy.
    std::string source = make_media(Media::vp8_webm, dir.file("vp8.webm"));
    const std::string before = read_bytes(source);
    MarkBatch batch = mark({source});
    const MarkResult& r = batch.results.at(0);
    EXPECT_EQ(r.status, MarkStatus::failed);
    EXPECT_TRUE(r.remuxed);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with("无损转 MP4 失败: ")) << *r.error;
    // The reason must be FFmpeg's own line about the codec, not the "Stream mapping" section
    // FFmpeg also prints.
    EXPECT_NE(r.error->find("Could not find tag for codec vp8"), std::string::npos) << *r.error;
    EXPECT_EQ(r.error->find("Stream mapping"), std::string::npos) << *r.error;
    EXPECT_EQ(stages(batch.events, source), (std::vector<std::string>{"remuxing", "failed"}));
    EXPECT_EQ(read_bytes(source), before);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"vp8.webm"});
}

// The copy into MP4 whose last write failed while FFmpeg exited with 0 is not marked.
TEST(MarkRemux, FailedTrailerOfTheCopyFailsTheFile) {
    TempDir dir;
    std::string film = make_media(Media::h264_mkv, dir.file("b.mkv"));
    const std::string bytes = read_bytes(film);
    // A program placed as "ffmpeg" in the folder, set up with the real FFmpeg and a trailer-write
    // error on stderr. The test's comment says FFmpeg's exit code is 0 in this case.
    const std::string ffmpeg = place_forwarding_tool(dir.path() / "ffmpeg", "ffmpeg", ffmpeg_path(),
                                                     {.err = "Error writing trailer of b.mp4: No space left on device\n"});
    MarkBatch batch = mark({film}, DEFAULT_MARK, {.exiftool = exiftool_path(), .ffmpeg = ffmpeg});
    EXPECT_EQ(batch.results.at(0).status, MarkStatus::failed);
    // The file fails with that stderr line as its reason, despite the zero exit.
    EXPECT_EQ(batch.results.at(0).error, "无损转 MP4 失败: Error writing trailer of b.mp4: No space left on device");
    EXPECT_EQ(read_bytes(film), bytes);
    // Only the source and the placed program remain; no "b.mp4" is kept.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"b.mkv", "ffmpeg"}));
}

TEST(MarkHelpers, ErrorTailAndSaturation) {
    // From "a", " b ", "c", "d", "e" (the empty line is skipped), the last four are kept, trimmed
    // and joined: "b | c | d | e".
    EXPECT_EQ(ffmpeg_error_tail("a\r\n\n b \nc\nd\ne\r\n"), "b | c | d | e");
    // The invalid byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8, so the tail is always
    // valid UTF-8.
    EXPECT_EQ(ffmpeg_error_tail("\xff" "x\n"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(ffmpeg_error_tail(""), "");
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // (max/2 + 1) · 2 would wrap past the top, so the product stays at max, and adding the margin
    // keeps it there.
    EXPECT_EQ(saturating_add(saturating_mul(max / 2 + 1, 2), FREE_SPACE_MARGIN), max);
    // Two copies of 1 GiB is 2048 MiB, plus the margin gives 2112 MiB, so the margin here is 64
    // MiB.
    EXPECT_EQ(saturating_add(saturating_mul(1ull << 30, 2), FREE_SPACE_MARGIN) >> 20, 2112u);
}

TEST(MarkNames, TakenNamesUpToTheHundredth) {
    TempDir dir;
    std::string source = make_media(Media::jpeg, dir.file("Beach.jpg"));
    write_bytes(dir.file("Beach_marked.jpg"), "taken");
    // "Beach_marked.jpg" and " (2)" through " (99)" are taken, so the only free candidate is "
    // (100)".
    for (int n = 2; n <= 99; ++n) write_bytes(dir.file("Beach_marked (" + std::to_string(n) + ").jpg"), "taken");
    MarkBatch batch = mark({source});
    EXPECT_EQ(batch.results[0].output_path, dir.file("Beach_marked (100).jpg"));

#ifdef _WIN32
    std::string second = source;  // "Beach.JPG" would name the same file
#else
    // On POSIX, "Beach.JPG" is a second file whose candidates are the same names. With " (100)"
    // now taken too, none is left.
    std::string second = make_media(Media::jpeg, dir.file("Beach.JPG"));
#endif
    auto names = list_names(dir.path());
    batch = mark({second});
    EXPECT_EQ(batch.results[0].error, "输出目录中同名文件过多，请清理后重试");
    // The folder must be unchanged by the refused run.
    EXPECT_EQ(list_names(dir.path()), names) << "nothing may change in a full folder";
}

// CI runs as root: refusals come from the platform layer's seam. This hook fails `operation`
// with `code` on every path that holds `path_part`.
platform::FaultHook refusing(std::string operation, std::string path_part, int code) {
    // The hook returns the error code for a matching operation and path fragment. Otherwise it
    // returns nullopt, which lets the operation run. It captures by value, so the strings outlive
    // this function.
    return [=](std::string_view op, const std::string& path) -> std::optional<int> {
        if (op == operation && path.find(path_part) != std::string::npos) return code;
        return std::nullopt;
    };
}

TEST(FaultHook, SourceThatCannotBeDeletedLeavesASuccessWithANote) {
    TempDir dir;
    std::string source = make_media(Media::jpeg, dir.file("a.jpg"));
    // "/a.jpg" matches the source but not "a_marked.jpg", so only the source's removal is refused.
    FaultScope faults(refusing("remove_file", sep + std::string("a.jpg"), test::os_code(platform::ErrorKind::permission_denied)));
    MarkJobOptions options = DEFAULT_MARK;
    options.output = MarkOutput::rename_overwrite;
    MarkBatch batch = mark({source}, options);
    const MarkResult& r = batch.results[0];
    EXPECT_EQ(r.status, MarkStatus::success);
    EXPECT_EQ(r.output_path, dir.file("a_marked.jpg"));
    // The marked file is in place, so the file still succeeds. The note gains the deletion failure
    // after " · ", and the source stays beside the output.
    EXPECT_EQ(r.note, "已重命名为 _marked 并删除原文件 · 原文件删除失败，请手动删除");
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"a.jpg", "a_marked.jpg"}));
}

TEST(FaultHook, RefusedMoveOverTheSourceKeepsItWhole) {
    TempDir dir;
    std::string source = make_media(Media::jpeg, dir.file("a.jpg"));
    std::string before = read_bytes(source);
    // Only the move onto "a.jpg" is refused. The marked working file itself is never blocked.
    FaultScope faults(refusing("replace_file", sep + std::string("a.jpg"), test::os_code(platform::ErrorKind::permission_denied)));
    MarkJobOptions options = DEFAULT_MARK;
    options.output = MarkOutput::overwrite;
    MarkBatch batch = mark({source}, options);
    ASSERT_TRUE(batch.results[0].error);
    // The error starts with the overwrite-failure prefix followed by the system's text for
    // permission denied. Anything after that is not compared.
    EXPECT_TRUE(batch.results[0].error->starts_with("覆盖源文件失败: " + test::os_text(platform::ErrorKind::permission_denied)))
        << *batch.results[0].error;
    EXPECT_EQ(read_bytes(source), before);
    // The source keeps its bytes, and the working copy is gone with its folder.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a.jpg"});
}

// The marking jobs that put a file in place, and what each leaves in its folder.
struct PlaceCase {
    const char* label;
    Media media;
    const char* source;
    MarkOutput mode;
    const char* output;
};
// Two new copies (direct and remux), one in-place overwrite, one rename, and one remux overwrite
// that takes a new ".mp4" name. place_cases[3] is the rename row.
const PlaceCase place_cases[] = {
    {"copy", Media::jpeg, "a.jpg", MarkOutput::new_copy, "a_marked.jpg"},
    {"remux, copy", Media::h264_mkv, "b.mkv", MarkOutput::new_copy, "b_marked.mp4"},
    {"overwrite", Media::jpeg, "a.jpg", MarkOutput::overwrite, "a.jpg"},
    {"overwrite+rename", Media::jpeg, "a.jpg", MarkOutput::rename_overwrite, "a_marked.jpg"},
    {"remux, overwrite", Media::h264_mkv, "b.mkv", MarkOutput::overwrite, "b.mp4"},
};

// DEFAULT_MARK with only the row's output mode set.
MarkJobOptions place_options(const PlaceCase& c) {
    MarkJobOptions options = DEFAULT_MARK;
    options.output = c.mode;
    return options;
}

// Another program (a second one marking the same share) removed the source first: nothing was
// left to delete, which is no failure.
TEST(FaultHook, ASourceAlreadyGoneIsNoFailedDeletion) {
    // Only the two jobs that remove their source: rename, and the remux overwrite whose output has
    // another name.
    for (const PlaceCase& c : {PlaceCase{"overwrite+rename", Media::jpeg, "a.jpg", MarkOutput::rename_overwrite, "a_marked.jpg"},
                               PlaceCase{"remux, overwrite", Media::h264_mkv, "b.mkv", MarkOutput::overwrite, "b.mp4"}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string source = make_media(c.media, dir.file(c.source));
        // The hook removes the source itself and then lets the program's own removal run. That
        // removal finds nothing, the way it would if another program had got there first.
        FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
            if (op != "remove_file" || path != source) return std::nullopt;
            std::filesystem::remove(native_path(path));
            return std::nullopt;
        });
        MarkBatch batch = mark({source}, place_options(c));
        const MarkResult& r = batch.results.at(0);
        EXPECT_EQ(r.status, MarkStatus::success) << r.error.value_or("");
        EXPECT_EQ(r.output_path, dir.file(c.output));
        // The note has no deletion-failure part. The remux overwrite has no rename note, only the
        // remux and replacement notes.
        EXPECT_EQ(r.note, c.mode == MarkOutput::rename_overwrite
                              ? "已重命名为 _marked 并删除原文件"
                              : "已无损重封装为 MP4（字幕/章节等附加流未保留） · 已替换源文件为同名 MP4");
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{c.output});
    }
}

// The finished file is flushed before the move: when that fails the source is as it was, no
// working folder is left, and the file fails with the system's text. A flush of the folder that
// fails after the move fails the file too; a new name's file goes again, a source not yet
// removed stays, and only an overwrite in place keeps the (flushed) new file at the source's name.
TEST(FaultHook, AFailingFlushFailsTheFileAndLeavesTheSource) {
    // The code the platform layer gives for ErrorKind::other, used as a plain I/O failure.
    const int io = test::os_code(platform::ErrorKind::other);
    for (const PlaceCase& c : place_cases) {
        for (const char* point : {"flush_file", "flush_dir"}) {
            // A full disk and a spent quota on one of them.
            std::vector<int> codes{io};
            // Only the rename job's result flush is also tried with the no-space code, plus EDQUOT
            // on POSIX.
            if (c.mode == MarkOutput::rename_overwrite && std::string(point) == "flush_file") {
                codes.push_back(test::os_code(platform::ErrorKind::no_space));
#ifndef _WIN32
                codes.push_back(EDQUOT);
#endif
            }
            for (int code : codes) {
                SCOPED_TRACE(std::string(c.label) + ", " + point + " " + std::to_string(code));
                TempDir dir;
                const std::string source = make_media(c.media, dir.file(c.source));
                const std::string before = read_bytes(source);
                // An empty fragment is found in every path, so every call of the chosen flush
                // fails with the code.
                FaultScope faults(refusing(point, "", code));
                MarkBatch batch = mark({source}, place_options(c));
                const MarkResult& r = batch.results.at(0);
                EXPECT_EQ(r.status, MarkStatus::failed);
                // The error text is the write-failure prefix followed by the system's text for
                // that exact code.
                EXPECT_EQ(r.error, "写入磁盘失败: " + platform::os_error_text(code));
                // Only the source name remains. Even for the remux overwrite, "b.mp4" is taken
                // away again.
                EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{c.source});
                // The in-place JPEG overwrite has already replaced the source when the folder
                // flush fails, so the source name holds the marked file. Every other row must show
                // the source's original bytes.
                if (c.mode == MarkOutput::overwrite && c.media == Media::jpeg && std::string(point) == "flush_dir") {
                    EXPECT_EQ(subjects_in(source), std::vector<std::string>{"contains-synthetic-performer"});
                } else {
                    EXPECT_EQ(read_bytes(source), before);
                }
            }
        }
    }
}

// A file system that can't flush has nothing more to put on the disk.
TEST(FaultHook, AnUnsupportedFlushIsNoFailure) {
#ifdef _WIN32
    // Each code is one a flush may return on a file system or volume that cannot flush.
    const int codes[] = {ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER, ERROR_WRITE_PROTECT};
#else
    const int codes[] = {EINVAL, ENOTSUP, EOPNOTSUPP, EROFS};
#endif
    for (int code : codes) {
        SCOPED_TRACE(code);
        TempDir dir;
        const std::string source = make_media(Media::jpeg, dir.file("a.jpg"));
        // Every "flush_" operation, of files and folders alike, returns the row's code.
        FaultScope faults([=](std::string_view op, const std::string&) -> std::optional<int> {
            return op.starts_with("flush_") ? std::optional<int>(code) : std::nullopt;
        });
        MarkBatch batch = mark({source}, place_options(place_cases[3]));
        EXPECT_EQ(batch.results.at(0).status, MarkStatus::success) << batch.results.at(0).error.value_or("");
        // The rename went through: only "a_marked.jpg" is left, and the source was removed.
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"a_marked.jpg"});
    }
}

// In every marking job the result is flushed, then moved into place (written through, on
// Windows), then its folder flushed, and only then is a source removed; the working folder goes
// after it, and the folder is flushed once more.
TEST(FaultHook, TheResultIsOnTheDiskBeforeTheSourceGoes) {
    // The hook records, in order, only the calls that matter for durability, and lets every call
    // proceed.
    for (const PlaceCase& c : place_cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string source = make_media(c.media, dir.file(c.source));
        const std::string output = dir.file(c.output);
        // The lock keeps the list whole if the hook is called from more than one thread.
        std::mutex mutex;
        std::vector<std::string> calls;
        FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
            std::string call;
            // Paths holding ".nbtmp-m" are inside the marking job's working folder, so a file
            // flush there is the finished result.
            if (op == "flush_file" && path.find(".nbtmp-m") != std::string::npos) call = "flush the result";
            if ((op == "replace_file" || op == "move_new" || op == "write_through") && path == output)
                call = std::string(op) + " into place";
            // A folder flush outside any ".nbtmp-" path is a flush of the file's own folder.
            if (op == "flush_dir" && path.find(".nbtmp-") == std::string::npos) call = "flush its folder";
            if (op == "remove_file" && path == source) call = "remove the source";
            if (op == "remove_dir" && path.find(".nbtmp-m") != std::string::npos) call = "remove the working folder";
            std::lock_guard lock(mutex);
            if (!call.empty()) calls.push_back(call);
            return std::nullopt;
        });
        MarkBatch batch = mark({source}, place_options(c));
        EXPECT_EQ(batch.results.at(0).status, MarkStatus::success) << batch.results.at(0).error.value_or("");
        // Over the source it replaces, or onto a name nothing had.
        const bool in_place = c.mode == MarkOutput::overwrite && c.media == Media::jpeg;
        std::vector<std::string> expected{"flush the result", in_place ? "replace_file into place" : "move_new into place"};
#ifdef _WIN32
        expected.push_back("write_through into place");
#endif
        expected.push_back("flush its folder");
        // The source is removed only by the rename job and by the remux overwrite, which leaves
        // ".mkv" for ".mp4". In both it comes after the first folder flush.
        if (c.mode == MarkOutput::rename_overwrite || (c.mode == MarkOutput::overwrite && c.media != Media::jpeg))
            expected.push_back("remove the source");
        // What was removed there is on the disk before the record is final.
        expected.push_back("remove the working folder");
        // The second folder flush follows the removal of the working folder.
        expected.push_back("flush its folder");
        EXPECT_EQ(calls, expected);
    }
}

TEST(FaultHook, FailedFreeSpaceQuerySkipsTheCheck) {
    TempDir dir;
    std::string source = make_media(Media::jpeg, dir.file("a.jpg"));
    // An empty fragment fails every free-space query with EIO, yet the file must still be marked.
    FaultScope faults(refusing("free_space", "", EIO));
    EXPECT_EQ(mark({source}).results[0].status, MarkStatus::success);
}

TEST(FaultHook, InternalFaultFailsOnlyThatFile) {
    TempDir dir;
    std::string a = make_media(Media::jpeg, dir.file("a.jpg"));
    std::string b = make_media(Media::jpeg, dir.file("b.jpg"));
    // Throwing, rather than returning a code, stands for an unexpected fault inside the job,
    // raised only for the file in the "bad" folder.
    FaultScope faults([](std::string_view op, const std::string& path) -> std::optional<int> {
        if (op == "free_space" && path.find(sep + std::string("bad")) != std::string::npos) throw std::logic_error("fault");
        return std::nullopt;
    });
    std::filesystem::create_directories(dir.file("bad"));
    std::string c = make_media(Media::jpeg, platform::join_path(dir.file("bad"), "c.jpg"));
    // The faulting file sits between two good ones, so the batch is shown to go on after it and to
    // keep result order.
    MarkBatch batch = mark({a, c, b});
    ASSERT_EQ(batch.results.size(), 3u);
    EXPECT_EQ(batch.results[0].status, MarkStatus::success);
    EXPECT_EQ(batch.results[1].error, "处理过程中发生内部错误");
    EXPECT_EQ(batch.results[2].status, MarkStatus::success);
    // The faulting file announces only "failed".
    EXPECT_EQ(stages(batch.events, c), std::vector<std::string>{"failed"});
}

// A small tmpfs: every file needs its size plus 64 MiB free.
TEST(MarkFreeSpace, TooLittleRoomFailsBeforeAnythingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: the small volume is a tmpfs mount; the fault seam covers the rule here";
#else
    TempDir dir;
    // Mounting a tmpfs needs privileges. Without them the test is skipped rather than failed.
    std::string mount_point = dir.file("small");
    std::filesystem::create_directories(mount_point);
    // A 4 MiB volume always holds less than the 64 MiB margin, so both files are refused.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); free-space rule not exercised";
    std::string jpeg = make_media(Media::jpeg, mount_point + "/a.jpg");
    std::string mkv = make_media(Media::mkv, mount_point + "/b.mkv");
    auto size_of = [](const std::string& p) { return std::filesystem::file_size(p); };
    MarkBatch batch = mark({jpeg, mkv});
    // The message states the need in whole MiB, truncated by the shift.
    auto expected = [](std::uint64_t need) {
        return "磁盘空间不足：该文件处理约需 " + std::to_string(need >> 20) + " MB 可用空间";
    };
    // A direct file needs its size plus the margin. A remux file needs twice its size, for the MP4
    // copy and the marked result, plus the margin.
    EXPECT_EQ(batch.results[0].error, expected(size_of(jpeg) + FREE_SPACE_MARGIN));
    EXPECT_FALSE(batch.results[0].remuxed);
    EXPECT_EQ(batch.results[1].error, expected(2 * size_of(mkv) + FREE_SPACE_MARGIN));
    EXPECT_TRUE(batch.results[1].remuxed);
    // Refusal comes before any write, so only the two sources are on the volume.
    EXPECT_EQ(list_names(mount_point), (std::vector<std::string>{"a.jpg", "b.mkv"}));
    ::umount(mount_point.c_str());
#endif
}

// Two batches of this process at once in one folder, even on the same files.
TEST(MarkConcurrency, TwoBatchesInOneFolder) {
    TempDir dir;
    // Both Matroska files turn into MP4 copies that want "clip_marked.mp4", and both batches also
    // mark the same JPEG.
    std::string a = make_media(Media::h264_mkv, dir.file("clip.mkv"));
    // Matroska under the WebM name, with another video: the remuxed copies of both want "clip.mp4".
    std::string b = make_media(Media::hevc_mkv, dir.file("clip.webm"));
    std::string c = make_media(Media::jpeg, dir.file("p.jpg"));
    std::string a_bytes = read_bytes(a), b_bytes = read_bytes(b);
    MarkBatch first, second;
    // The two batches run at once on separate threads and write into separate results.
    std::thread t1([&] { first = mark({a, c}); });
    std::thread t2([&] { second = mark({b, c}); });
    t1.join();
    t2.join();
    for (const auto* batch : {&first, &second})
        for (const auto& r : batch->results) EXPECT_EQ(r.status, MarkStatus::success) << r.path << ": " << r.error.value_or("");
    EXPECT_EQ(read_bytes(a), a_bytes);
    EXPECT_EQ(read_bytes(b), b_bytes);
    // Both work in clip.nbtmp-m{pid}-0: each copy must still hold its own source's video.
    auto codec = [](const std::string& path) { return probe_video(ffmpeg_path(), path).video_codec.value_or(""); };
    EXPECT_EQ(codec(*first.results[0].output_path), "h264");
    EXPECT_EQ(codec(*second.results[0].output_path), "hevc");
    // The two marked copies of the shared JPEG got distinct names, so neither overwrote the other.
    EXPECT_NE(first.results[1].output_path, second.results[1].output_path);
    // Three sources and four outputs make seven names, so no working folder or temporary file is
    // left.
    EXPECT_EQ(list_names(dir.path()).size(), 7u) << "three sources and four outputs, nothing else";
}

// The same folder through a link, two batches at once, sources replaced: each output holds its
// own source's video and nothing else is left in the folder.
TEST(MarkConcurrency, TwoBatchesInOneFolderReachedThroughALink) {
    NIMBREL_POSIX_ONLY("plants symbolic links, which Wine can't make and Windows lets few users make");
    MarkJobOptions options = DEFAULT_MARK;
    options.output = MarkOutput::rename_overwrite;
    // Asks ffprobe for the codec name of the first video stream, printed as a bare CSV value.
    auto codec = [](const std::string& path) {
        return run_tool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=codec_name", "-of", "csv=p=0", path});
    };
    // Four rounds, each in a fresh folder, to give the two threads more than one chance to
    // collide.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "t");
        // "tlink" points at "t", so the two sources are in one folder reached by two different
        // paths.
        std::filesystem::create_directory_symlink(dir.path() / "t", dir.path() / "tlink");
        std::string a = make_media(Media::mkv, dir.file("t/clip.mkv"));
        std::string b = make_media(Media::webm, dir.file("tlink/clip.webm"));
        // The codecs are recorded before marking, because rename_overwrite removes the sources.
        const std::string a_codec = codec(a), b_codec = codec(b);
        MarkBatch first, second;
        std::thread t1([&] { first = mark({a}, options); });
        std::thread t2([&] { second = mark({b}, options); });
        t1.join();
        t2.join();
        ASSERT_EQ(first.results.at(0).status, MarkStatus::success) << first.results[0].error.value_or("");
        ASSERT_EQ(second.results.at(0).status, MarkStatus::success) << second.results[0].error.value_or("");
        EXPECT_EQ(codec(*first.results[0].output_path), a_codec);
        EXPECT_EQ(codec(*second.results[0].output_path), b_codec);
        // Both remuxed outputs want "clip_marked.mp4", so one takes " (2)". Both sources are gone,
        // and nothing else remains.
        EXPECT_EQ(list_names(dir.path() / "t"), (std::vector<std::string>{"clip_marked (2).mp4", "clip_marked.mp4"}));
    }
}

// The process ends in the middle of a batch (the window closed): sources stay whole.
// The program ends its tools to restart (or to close) while a file is worked on; when the
// restart fails the page shows the records. The tool ended or refused by the program is no
// fault of the file: the record says the program ended it, never a tool error it didn't give.
TEST(MarkEnded, AStepTheProgramEndedSaysSo) {
    // Each row says whether to mark or unmark, and at which announced stage the program ends its
    // tools.
    struct Case {
        const char* label;
        bool unmark;
        const char* stage;  // the program ends its tools as this stage starts; none: before the job
    } cases[] = {
        {"mark, before the probe", false, nullptr},
        {"mark, as ExifTool is to write", false, "writing"},
        {"mark, as the copy is to be read back", false, "verifying"},
        {"unmark, before the probe", true, nullptr},
        {"unmark, as ExifTool is to remove", true, "writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string path = make_media(Media::jpeg, dir.file("a.jpg"));
        // The unmark rows first mark the file, then work on the marked copy.
        if (c.unmark) {
            ASSERT_EQ(mark({path}).results.at(0).status, MarkStatus::success);
            path = dir.file("a_marked.jpg");
        }
        const std::string bytes = read_bytes(path);
        const auto names = list_names(dir.path());
        FakeApp app;
        // The first event whose stage matches the row ends the tools at once, while that stage is
        // starting.
        app.emitter.on_event = [&](const Event& event) {
            if (c.stage && json::parse(event.payload)["stage"] == c.stage) platform::end_children();
        };
        // A row with no stage ends the tools before the batch starts.
        if (!c.stage) platform::end_children();
        std::optional<std::string> error;
        if (c.unmark) {
            auto results = unmark_batch(app.handle, std::vector<std::string>{path}, real_tools());
            ASSERT_TRUE(results && results->size() == 1);
            EXPECT_EQ(results->at(0).status, UnmarkStatus::failed);
            error = results->at(0).error;
        } else {
            auto results = mark_batch(app.handle, std::vector<std::string>{path}, DEFAULT_MARK, real_tools());
            ASSERT_TRUE(results && results->size() == 1);
            EXPECT_EQ(results->at(0).status, MarkStatus::failed);
            error = results->at(0).error;
        }
        // Tools are allowed to run again before checking, so the marks at the end of this test,
        // and later tests, can start tools.
        platform::resume_children();
        // The record says the program ended the step, never a tool's own error text.
        EXPECT_EQ(error, std::string(ENDED_BY_PROGRAM_TEXT));
        // Neither the file nor the folder changed, whichever stage was cut off.
        EXPECT_EQ(read_bytes(path), bytes);
        EXPECT_EQ(list_names(dir.path()), names);
    }
    // With the tools resumed, the same file is marked.
    TempDir dir;
    // After resuming, a fresh file is marked normally.
    EXPECT_EQ(mark({make_media(Media::jpeg, dir.file("b.jpg"))}).results.at(0).status, MarkStatus::success);
}

TEST(MarkKilled, ProcessEndingMidBatchLeavesSourcesIntact) {
    if (under_wine())
        GTEST_SKIP() << "under Wine a tool that the ended process had started can keep the test's output open "
                        "after the case passed, and ctest then waits out its time limit";
    // The "threadsafe" style re-runs the test binary for the child, instead of forking the current
    // process with its threads as they are.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each operation is a point where a file is put in place or a source removed. The child dies
    // at the first call of it.
    for (const char* operation : {"move_new", "replace_file", "remove_file"}) {
        SCOPED_TRACE(operation);
        TempDir dir;
        std::string a = make_media(Media::jpeg, dir.file("a.jpg"));
        std::string b = make_media(Media::h264_mkv, dir.file("b.mkv"));
        std::string a_bytes = read_bytes(a), b_bytes = read_bytes(b);
        MarkJobOptions options = DEFAULT_MARK;
        options.output = MarkOutput::overwrite;
        // The hook calls std::_Exit(7), which ends the child at once, with no destructors or
        // clean-up. If the operation is never reached, the child exits with 0 and the expectation
        // fails.
        EXPECT_EXIT(
            {
                FaultScope faults([op = std::string(operation)](std::string_view o, const std::string&) -> std::optional<int> {
                    if (o == op) std::_Exit(7);
                    return std::nullopt;
                });
                (void)mark({a, b}, options);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(7), "");
        // Back in the parent, both sources must hold their original bytes, whichever operation the
        // batch died at.
        EXPECT_EQ(read_bytes(a), a_bytes);
        EXPECT_EQ(read_bytes(b), b_bytes);
    }
}

}  // namespace
}  // namespace nimbrel::test
