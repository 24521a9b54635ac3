// The command table, the synchronous commands and the checks the batch commands make before
// any file is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "commands/handler.hpp"
#include "exiftool/read_back.hpp"
#include "core/markers.hpp"
#include "platform/fault.hpp"
#include "platform/path.hpp"
#ifndef _WIN32
#include "platform/posix/reveal.hpp"
#endif
#include "pipeline/pool.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/stand_in.hpp"
#include "support/support.hpp"
#include "transcode/flags.hpp"
#include "transcode/video_probe.hpp"

namespace nimbrel::test {
namespace {

using nlohmann::json;

// Passes the command through `call_command` and expects it to be handled and answered. If no
// answer came it returns an empty `Answer`, so the caller's checks fail instead of reading an
// empty optional.
Answer call(const AppHandle& app, std::string_view command, std::string_view args = "{}") {
    auto outcome = call_command(app, command, args);
    EXPECT_TRUE(outcome.handled) << command;
    EXPECT_TRUE(outcome.answer) << command << " did not answer";
    return outcome.answer.value_or(Answer{});
}

// Gives the text of a refused answer; a resolved answer is reported as a failure, though its text
// is still returned.
std::string rejection(const AppHandle& app, std::string_view command, std::string_view args) {
    Answer answer = call(app, command, args);
    EXPECT_FALSE(answer.resolved) << answer.text;
    return answer.text;
}

// Building the object with nlohmann means quotes, backslashes and non-ASCII in paths are escaped
// correctly.
std::string paths_json(const std::vector<std::string>& paths) { return json{{"paths", paths}}.dump(); }

// All nine names are handled even with empty arguments, whether they answer or refuse. Matching is
// exact: a different case, a trailing space, an empty name or a prefix is unknown.
TEST(Dispatch, KnowsTheNineNamesExactly) {
    FakeApp app(std::nullopt);
    for (std::string_view name : {"get_app_info", "cancel_transcode", "reveal_in_folder", "expand_and_probe",
                                  "mark_videos", "unmark_videos", "inspect_files", "probe_transcode",
                                  "transcode_videos"}) {
        auto outcome = call_command(app.handle, name, "{}");
        EXPECT_TRUE(outcome.handled) << name;
        EXPECT_TRUE(outcome.answer) << name;
    }
    for (std::string_view name : {"Get_App_Info", "get_app_info ", "", "mark"}) {
        auto call = pending_call();
        // A non-null return is the responder handed back; the slot must stay unanswered because
        // nothing was dispatched.
        EXPECT_TRUE(handle_invoke(app.handle, name, "{}", std::move(call.responder)))
            << name << ": an unknown command must give the responder back to the shell";
        EXPECT_FALSE(call.slot->answered());
    }
}

// Arguments from the page nested past the bound are refused before anything reads them, whole or
// below a key the command reads.
TEST(Dispatch, ArgumentsNestedTooDeepAreRefused) {
    FakeApp app;
    // This is valid JSON nested 100000 levels deep. Since it is refused at a bound of 64, a
    // recursive parse of the whole text never has to happen.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (std::string_view name : {"reveal_in_folder", "expand_and_probe", "mark_videos", "unmark_videos",
                                  "inspect_files", "probe_transcode", "transcode_videos"}) {
        // The first form is nested as a whole; the second buries the same depth under both keys
        // any of these commands reads.
        for (const std::string& args : {deep, R"({"paths":)" + deep + R"(,"path":)" + deep + "}"}) {
            EXPECT_EQ(rejection(app.handle, name, args),
                      "command " + std::string(name) + ": the arguments are nested deeper than 64 levels")
                << name;
        }
    }
}

TEST(GetAppInfo, ReportsTheToolsTheVersionAndTheCatalogue) {
    FakeApp app;
    Answer answer = call(app.handle, "get_app_info");
    ASSERT_TRUE(answer.resolved);
    json info = json::parse(answer.text);
    EXPECT_EQ(info["keyword"], "contains-synthetic-performer");
    EXPECT_EQ(info["version"], "0.3.0");
    EXPECT_EQ(info["exiftoolOk"], true);
    EXPECT_EQ(info["ffmpegOk"], true);
    // The expected version comes from running the same bundled ExifTool with `-ver`, so the check
    // holds for whichever version is installed.
    EXPECT_EQ(info["exiftoolVersion"], platform::trim(run_tool(exiftool_path(), {"-ver"})));
    ASSERT_EQ(info["markers"].size(), 1u);
    EXPECT_EQ(info["markers"][0]["id"], "synthetic-performer");
}

TEST(GetAppInfo, VersionIsAbsentWhenExifToolIsMissingOrBroken) {
    TempDir dir;
    struct Case {
        const char* label;
        ResourceLayout layout;
        bool exiftool_ok;
    } cases[] = {
        {"missing", {.with_exiftool = false, .with_ffmpeg = false}, false},
        {"exits 1", {.exiftool_fake = FakeRun{.out = "13.64\n", .exit_code = 1}, .with_ffmpeg = false}, true},
        {"killed", {.exiftool_fake = FakeRun{.killed = true}, .with_ffmpeg = true}, true},
    };
    // Each case gets its own resource folder named after its label, so the layouts do not mix.
    for (const auto& c : cases) {
        std::string resources = make_resource_dir(dir.file(c.label), c.layout);
        FakeApp app(resources);
        Answer answer = call(app.handle, "get_app_info");
        ASSERT_TRUE(answer.resolved) << c.label;
        json info = json::parse(answer.text);
        // `exiftoolOk` is false only when the program is missing. A copy that exits with 1 or is
        // killed still counts as present, yet gives no version.
        EXPECT_EQ(info["exiftoolOk"], c.exiftool_ok) << c.label;
        // `ffmpegOk` follows whether the layout includes FFmpeg, independent of ExifTool's state.
        EXPECT_EQ(info["ffmpegOk"], c.layout.with_ffmpeg) << c.label;
        EXPECT_TRUE(info["exiftoolVersion"].is_null()) << c.label;
    }
}

TEST(GetAppInfo, VersionIsTrimmed) {
    TempDir dir;
    // The fake prints " 13.64\r\n"; both the leading space and the CRLF must be stripped, leaving
    // "13.64".
    std::string resources = make_resource_dir(dir.file("r"), {.exiftool_fake = FakeRun{.out = " 13.64\r\n"}});
    FakeApp app(resources);
    EXPECT_EQ(json::parse(call(app.handle, "get_app_info").text)["exiftoolVersion"], "13.64");
}

// A hanging ExifTool must not hold the thread that delivers requests (the window's).
TEST(GetAppInfo, AnswersFromATaskWhileExifToolRuns) {
    TempDir dir;
    std::string gate = dir.file("gate");
    std::string resources = make_resource_dir(
        dir.file("r"), {.exiftool_fake = FakeRun{.out = "13.64\n", .wait_for = gate}});
    FakeApp app(resources);
    auto pending = pending_call();
    // A null return means the command kept the responder to answer it later.
    ASSERT_EQ(handle_invoke(app.handle, "get_app_info", "{}", std::move(pending.responder)), nullptr);
    EXPECT_FALSE(pending.slot->answered()) << "get_app_info waited for ExifTool on the caller's thread";
    // Writing the gate lets the fake exit; `wait` then blocks until the task delivers.
    write_bytes(gate, "");
    auto answer = pending.slot->wait();
    ASSERT_TRUE(answer && answer->resolved);
    EXPECT_EQ(json::parse(answer->text)["exiftoolVersion"], "13.64");
}

TEST(CancelTranscode, SetsTheFlagOnlyWhileABatchRuns) {
    FakeApp app;
    // An array of arguments is accepted, and the answer is JSON null whether or not anything was
    // cancelled.
    Answer answer = call(app.handle, "cancel_transcode", "[]");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    EXPECT_FALSE(transcode_cancel.raised());

    // Setting the busy flag makes the command see a batch as running.
    transcode_busy = true;
    EXPECT_EQ(call(app.handle, "cancel_transcode").text, "null");
    EXPECT_TRUE(transcode_cancel.raised());
    // Both flags are namespace-level state also cleared by other tests, so they are reset here for
    // the tests that follow.
    transcode_cancel.clear();
    transcode_busy = false;
}

TEST(Dispatch, TranscodeCommandsReachTheirBodies) {
    FakeApp app;
    // An empty list gives an empty array from the probe, while the transcode refuses it with some
    // text.
    Answer probe = call(app.handle, "probe_transcode", R"({"paths":[]})");
    EXPECT_TRUE(probe.resolved) << probe.text;
    EXPECT_EQ(probe.text, "[]");
    Answer transcode = call(app.handle, "transcode_videos", R"({"paths":[],"options":{"targetCodec":"h264"}})");
    EXPECT_FALSE(transcode.resolved);
    EXPECT_FALSE(transcode.text.empty());
}

#ifndef _WIN32  // the freedesktop programs; the Windows form is tested with the platform layer
using platform::posix::file_uri;
using platform::posix::RevealPrograms;
// Takes a path and the pair of programs to run, so the tests can supply scripts of their own.
auto reveal_path = platform::posix::reveal_with;

// Stand-ins for the D-Bus call and the opener record their arguments.
struct RevealFixture {
    TempDir dir;
    std::string dbus_log = dir.file("dbus.log");
    std::string opener_log = dir.file("opener.log");
    // The D-Bus script writes each argument on its own line to a temporary file and renames it, so
    // the log appears only when complete. Its exit code selects success or failure of the call.
    // The opener logs its arguments the same way.
    RevealPrograms programs(int dbus_exit) {
        write_script(dir.file("dbus"), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dbus_log +
                                           ".tmp'; mv '" + dbus_log + ".tmp' '" + dbus_log + "'; exit " +
                                           std::to_string(dbus_exit));
        write_script(dir.file("opener"), "printf '%s\\n' \"$@\" > '" + opener_log + ".tmp'; mv '" + opener_log +
                                             ".tmp' '" + opener_log + "'");
        return {.dbus_call = dir.file("dbus"), .opener = dir.file("opener")};
    }
    // Polls up to 400 times at 25 ms, about ten seconds, then reads the file whether or not it has
    // appeared.
    static std::string wait_for(const std::string& path) {
        for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return read_bytes(path);
    }
};

TEST(RevealInFolder, AsksTheFileManagerForTheFileByUri) {
    RevealFixture f;
    // A space, a percent sign and a non-ASCII letter in the name test the URI's encoding.
    std::string file = f.dir.file("a b%ü.mp4");
    write_bytes(file, "x");
    ASSERT_TRUE(reveal_path(file, f.programs(0)));
    std::string args = RevealFixture::wait_for(f.dbus_log);
    EXPECT_NE(args.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos) << args;
    EXPECT_NE(args.find("['" + file_uri(file) + "']\n"), std::string::npos) << args;
    // Worked example: the space becomes %20, '%' becomes %25, 'ü' becomes its UTF-8 bytes %C3%BC,
    // and the apostrophe becomes %27.
    EXPECT_EQ(file_uri("/v/a b%ü'.mp4"), "file:///v/a%20b%25%C3%BC%27.mp4");
    // Gives a wrongly started opener time to write its log before checking that none exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(f.opener_log)) << "the opener ran although the call succeeded";
}

TEST(RevealInFolder, OpensTheParentFolderWhenTheCallFails) {
    RevealFixture f;
    std::filesystem::create_directories(f.dir.file("sub"));
    // The D-Bus script exits 1, so the opener runs. The folder is given with a trailing slash, and
    // the opener must still receive its parent, the temporary folder.
    ASSERT_TRUE(reveal_path(f.dir.file("sub") + "/", f.programs(1)));
    EXPECT_EQ(RevealFixture::wait_for(f.opener_log), f.dir.path().string() + "\n");
}

TEST(RevealInFolder, FailsOnlyWhenNothingCanStart) {
    TempDir dir;
    auto shown = reveal_path(dir.path().string(), {.dbus_call = dir.file("none1"), .opener = dir.file("none2")});
    ASSERT_FALSE(shown);
    // When neither program exists, the failure to start is reported as the OS text for a missing
    // file.
    EXPECT_EQ(shown.error().message, "No such file or directory (os error 2)");
}

#endif

TEST(RevealInFolder, CommandRejectsAMissingPathAndABadArgument) {
    FakeApp app;
    TempDir dir;
    // A path that does not exist is refused with a fixed text, before any program is started.
    EXPECT_EQ(rejection(app.handle, "reveal_in_folder", json{{"path", dir.file("nothing")}}.dump()), "文件不存在");
    std::string bad = rejection(app.handle, "reveal_in_folder", R"({"path":3})");
    EXPECT_NE(bad.find("reveal_in_folder"), std::string::npos) << bad;
    EXPECT_NE(bad.find("path"), std::string::npos) << bad;
}

// The checks run in their fixed order: decoding, the empty list, the count as received, then the
// tool, then (marking) the markers.
TEST(BatchChecks, RunInTheirOrder) {
    TempDir dir;
    // `bare` has neither ExifTool nor FFmpeg, so a case reaching the tool check fails there.
    std::string no_tools = make_resource_dir(dir.file("none"), {.with_exiftool = false, .with_ffmpeg = false});
    FakeApp bare(no_tools);
    FakeApp full;
    // The count is checked as received, before duplicates collapse: 301 copies of one path exceed
    // the limit of 300.
    std::vector<std::string> many(301, "/nowhere/a.jpg");
    struct Case {
        const char* label;
        const AppHandle* app;
        const char* command;
        std::string args;
        std::string expected;
    } cases[] = {
        {"mark empty without exiftool", &bare.handle, "mark_videos", R"({"paths":[]})", "请先选择要打标的视频"},
        {"mark 301 same without exiftool", &bare.handle, "mark_videos", paths_json(many),
         "单次最多处理 300 个文件，请分批"},
        {"mark without exiftool", &bare.handle, "mark_videos",
         R"({"paths":["/x.jpg"],"options":{"markerIds":["nope"]}})", "未找到 exiftool，请重新安装应用"},
        {"mark unknown marker", &full.handle, "mark_videos",
         R"({"paths":["/x.jpg"],"options":{"markerIds":["synthetic-performer","x","y"]}})", "未知的标记类型: x"},
        {"mark no markers", &full.handle, "mark_videos", R"({"paths":["/x.jpg"],"options":{"markerIds":[]}})",
         "请至少选择一种标记"},
        {"unmark empty", &bare.handle, "unmark_videos", R"({"paths":[]})", "请先选择要取消标记的文件"},
        {"unmark 301", &bare.handle, "unmark_videos", paths_json(many), "单次最多处理 300 个文件，请分批"},
        {"unmark without exiftool", &bare.handle, "unmark_videos", R"({"paths":["/x.jpg"]})",
         "未找到 exiftool，请重新安装应用"},
        {"probe without exiftool", &bare.handle, "expand_and_probe", R"({"paths":[]})",
         "未找到 exiftool，请重新安装应用"},
        {"inspect without exiftool", &bare.handle, "inspect_files", R"({"paths":[]})",
         "未找到 exiftool，请重新安装应用"},
    };
    // Each case's expected text shows which check came first. An unknown marker without ExifTool
    // gives the tool's text, and an unknown marker list reports only its first unknown id, "x".
    for (const auto& c : cases) EXPECT_EQ(rejection(*c.app, c.command, c.args), c.expected) << c.label;

    // A malformed options value is the decoder's rejection, not the empty-list text.
    std::string decoding = rejection(bare.handle, "mark_videos", R"({"paths":[],"options":"x"})");
    // The decoder's refusal quotes the key it could not read.
    EXPECT_NE(decoding.find("options"), std::string::npos) << decoding;
    std::string missing = rejection(bare.handle, "unmark_videos", "{}");
    EXPECT_NE(missing.find("paths"), std::string::npos) << missing;
}

TEST(BatchChecks, ThreeHundredEntriesWithDuplicatesPassAndCollapse) {
    FakeApp app;
    TempDir dir;
    std::string file = make_media(Media::jpeg, dir.file("a.jpg"));
    std::string other = dir.file("missing.jpg");
    // 299 copies plus one other path make exactly 300 entries, which is within the limit. They
    // collapse to two results, in first-seen order.
    std::vector<std::string> paths(299, file);
    paths.push_back(other);
    Answer answer = call(app.handle, "unmark_videos", paths_json(paths));
    ASSERT_TRUE(answer.resolved) << answer.text;
    json results = json::parse(answer.text);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["path"], file);
    EXPECT_EQ(results[0]["status"], "not_marked");
    // A missing file does not fail the batch; it gets an error in its own record.
    EXPECT_EQ(results[1]["error"], "文件不存在或不可访问");
}

// "//" and "/./" name the file the plain path does: it is marked once, under one output name.
TEST(BatchChecks, TwoSpellingsOfOneFileAreOneFile) {
    FakeApp app;
    TempDir dir;
    std::string file = make_media(Media::jpeg, dir.file("photo.jpg"));
    std::string doubled = dir.file("") + "/./photo.jpg";
    json args = {{"paths", {doubled, file}}, {"options", {{"markerIds", {"synthetic-performer"}}}}};
    Answer answer = call(app.handle, "mark_videos", args.dump());
    ASSERT_TRUE(answer.resolved) << answer.text;
    json results = json::parse(answer.text);
    ASSERT_EQ(results.size(), 1u) << answer.text;
    // The record keeps the first spelling given, and the folder afterwards holds one marked copy.
    EXPECT_EQ(results[0]["path"], doubled);  // the first spelling given
    EXPECT_EQ(results[0]["status"], "success") << answer.text;
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"photo.jpg", "photo_marked.jpg"}));
}

TEST(ExpandAndProbe, EmptyOrMissingPathsGiveAnEmptyList) {
    FakeApp app;
    TempDir dir;
    // Paths that do not exist are dropped during collection, so they yield an empty list, not a
    // refusal.
    for (std::string args : {std::string(R"({"paths":[]})"), paths_json({dir.file("no1"), dir.file("no2")})}) {
        Answer answer = call(app.handle, "expand_and_probe", args);
        EXPECT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.text, "[]");
    }
}

TEST(ExpandAndProbe, CollectsFoldersAndProbesOnce) {
    FakeApp app;
    TempDir dir;
    std::filesystem::create_directories(dir.file("in"));
    make_media(Media::jpeg, dir.file("in/a.jpg"));
    make_media(Media::mkv, dir.file("in/b.mkv"));
    write_bytes(dir.file("in/notes.txt"), "x");
    // `a.jpg` is reached through the folder and again directly but is probed once; `notes.txt` is
    // passed over by the walk.
    Answer answer = call(app.handle, "expand_and_probe", paths_json({dir.file("in"), dir.file("in/a.jpg")}));
    ASSERT_TRUE(answer.resolved) << answer.text;
    json records = json::parse(answer.text);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> categories;
    for (const auto& r : records) categories.insert(r["category"].get<std::string>());
    // The JPEG and the MKV land in different categories, so each was probed for its own type.
    EXPECT_EQ(categories, (std::set<std::string>{"direct", "remux"}));
}

TEST(ExpandAndProbe, RejectsOverTheCollectedLimit) {
    FakeApp app;
    TempDir dir;
    std::filesystem::create_directories(dir.file("many"));
    for (int i = 0; i < 301; ++i) write_bytes(dir.file("many/" + std::to_string(i) + ".jpg"), "x");
    // For this command the limit counts collected files: a folder holding 301 files is refused.
    EXPECT_EQ(rejection(app.handle, "expand_and_probe", paths_json({dir.file("many")})),
              "单次最多处理 300 个文件，请分批");
    std::vector<std::string> same(301, dir.file("many/0.jpg"));
    // Whereas 301 copies of one file collapse to one here and pass, unlike marking, which counts
    // entries as received.
    EXPECT_TRUE(call(app.handle, "expand_and_probe", paths_json(same)).resolved);
}

#ifndef _WIN32
// The program's standard output sent to a file while the value lives, as under a desktop
// session (~/.xsession-errors) or "nimbrel > log": "/dev/stdout" is then a regular file here.
class StdoutToFile {
public:
    explicit StdoutToFile(std::string path) : path_(std::move(path)) {
        // Flushing first sends any buffered output to the old target before fd 1 is replaced.
        std::fflush(stdout);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // fd 1 is replaced only when the original was saved, so the destructor can always put it
        // back.
        if (fd >= 0 && saved_ >= 0) ::dup2(fd, 1);
        if (fd >= 0) ::close(fd);
        // The file then holds a line of the test's own before any command runs.
        std::printf("the test's own output\n");
        std::fflush(stdout);
    }
    // What the test printed meanwhile (its failures) is shown after all.
    ~StdoutToFile() {
        std::fflush(stdout);
        if (saved_ >= 0) ::dup2(saved_, 1);
        if (saved_ >= 0) ::close(saved_);
        // After fd 1 is restored, the file's contents are replayed to the real output, including
        // any failure messages printed meanwhile.
        std::fputs(read_bytes(path_).c_str(), stdout);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

private:
    std::string path_;
    // This initializer runs before the constructor body, duplicating the original fd 1 to a
    // descriptor of 3 or above, closed on exec.
    int saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
};
#endif

// A path that means another file in each process reaches no tool: in ExifTool's or FFmpeg's
// process "/dev/stdout" is the tool's own output pipe, which it would read for ever. The probe and
// the inspection refuse the call, the transcode's probe and the transcode say so in the file's
// record, and marking and unmarking answer a name without an extension as they did, before the
// probe; a link with an extension that leads there is refused at the probe.
TEST(ProcessPaths, ReachNoToolAndEveryCommandAnswers) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows has no name that means another file in each process";
#else
    FakeApp app;
    TempDir dir;
    const std::string photo = make_media(Media::jpeg, dir.file("a.jpg"));
    const std::string link = dir.file("out.jpg");
    // A link with an extension, so marking does not stop at the missing-extension check and must
    // reach the probe.
    std::filesystem::create_symlink("/dev/stdout", native_path(link));
    const std::string fds = dir.file("fds");
    // A linked folder, so `fds + "/1"` reaches the descriptor through an ordinary-looking folder
    // name.
    std::filesystem::create_symlink("/proc/self/fd", native_path(fds));
    TempDir logs;
    StdoutToFile redirected(logs.file("log"));
    auto out = platform::file_info("/dev/stdout", platform::Links::follow);
    // With output sent to a file, `/dev/stdout` reads as a regular file, so a plain type check
    // would not stop it.
    ASSERT_TRUE(out && out->kind == platform::FileKind::regular) << "the case is about output sent to a file";

    for (const std::string& path :
         {std::string("/dev/stdout"), std::string("/dev/fd/1"), std::string("/proc/self/fd/1"),
          std::string("/proc/thread-self/fd/1"), link, fds + "/1"}) {
        SCOPED_TRACE(path);
        const std::string refused = "不支持指向进程自身的路径: " + path;
        // The good photo listed first does not save the call: the whole probe is refused.
        EXPECT_EQ(rejection(app.handle, "expand_and_probe", paths_json({photo, path})), refused);
        EXPECT_EQ(rejection(app.handle, "inspect_files", paths_json({photo, path})), refused);

        // The transcode commands resolve and place the refusal in the file's own record.
        Answer probed = call(app.handle, "probe_transcode", paths_json({path}));
        ASSERT_TRUE(probed.resolved) << probed.text;
        EXPECT_EQ(json::parse(probed.text).at(0)["error"], refused);
        Answer transcoded = call(app.handle, "transcode_videos",
                                 json{{"paths", {path}}, {"options", {{"targetCodec", "h264"}}}}.dump());
        ASSERT_TRUE(transcoded.resolved) << transcoded.text;
        EXPECT_EQ(json::parse(transcoded.text).at(0)["error"], refused);

        // Only the link has an extension; the other names are answered by the extension check
        // before any probe.
        const std::string mark_error = path == link ? refused : "文件缺少扩展名，无法处理";
        for (const char* command : {"mark_videos", "unmark_videos"}) {
            Answer marked = call(app.handle, command, paths_json({path}));
            ASSERT_TRUE(marked.resolved) << marked.text;
            EXPECT_EQ(json::parse(marked.text).at(0)["error"], mark_error) << command;
        }
    }
    // No command left an output file beside the sources.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"a.jpg", "fds", "out.jpg"}));
#endif
}

// An exception that escapes a job ends the call with its prefix; the process goes on.
TEST(AbnormalEnd, BecomesThePrefixedRejection) {
    FakeApp app;
    TempDir dir;
    std::filesystem::create_directories(dir.file("in"));
    {
        // The hook throws instead of returning an error code, so the exception escapes a job
        // instead of becoming an ordinary error.
        FaultScope faults([](std::string_view operation, const std::string&) -> std::optional<int> {
            if (operation == "list_dir") throw std::runtime_error("boom");
            return std::nullopt;
        });
        std::string args = paths_json({dir.file("in")});
        // Each command has its own prefix, followed by the exception's message.
        EXPECT_EQ(rejection(app.handle, "expand_and_probe", args), "探测任务异常终止: boom");
        EXPECT_EQ(rejection(app.handle, "inspect_files", args), "检测任务异常终止: boom");
    }

    // A hook that returns false makes the job end abnormally once a worker starts. It is removed
    // before any EXPECT, so a failure cannot leave it set for later tests.
    set_worker_start_hook([](std::size_t) { return false; });
    std::string mark = rejection(app.handle, "mark_videos", paths_json({dir.file("a.jpg")}));
    std::string unmark = rejection(app.handle, "unmark_videos", paths_json({dir.file("a.jpg")}));
    set_worker_start_hook(nullptr);
    EXPECT_TRUE(mark.starts_with("打标任务异常终止: ")) << mark;
    EXPECT_TRUE(unmark.starts_with("取消标记任务异常终止: ")) << unmark;
}

// Names that Windows' path clean-up would send to another file or to a device: each goes to the
// tools in its exact form, so each command reaches that file alone and reads its own bytes.
// Files are made and read through the platform layer, which takes names exactly.
class ExactNames : public ::testing::Test {
protected:
    void TearDown() override {
        // Removal goes through the platform layer, which takes the names exactly. The transcode
        // flags are also reset in case a run left them set.
        remove_tree(dir.file("t"));
        transcode_cancel.clear();
        transcode_busy.store(false);
    }
    std::string at(std::string_view name) const { return dir.file("t") + sep() + std::string(name); }
    // The character between "a" and "b" is the platform's separator.
    static std::string sep() { return platform::join_path("a", "b").substr(1, 1); }
    // A generated file of that kind under the exact name; returns its bytes.
    std::string place(Media kind, std::string_view name) {
        // Each file is generated in the separate `stock` folder under a fresh counter name, then
        // written under the exact name. The bytes are returned for later comparison.
        std::string bytes = read_bytes(make_media(kind, stock.file("m" + std::to_string(made++))));
        auto written = platform::write_new_private_file(at(name), bytes);
        EXPECT_TRUE(written) << name << ": " << written.error().message;
        return bytes;
    }
    static std::string bytes_of(const std::string& path) {
        auto read = platform::read_file(path);
        // An unreadable file gives a descriptive text instead of throwing, so the comparison fails
        // with a reason.
        return read ? *read : "(unreadable: " + read.error().message + ")";
    }
    // Depth-first: a folder's contents are removed before the folder itself, and errors are
    // ignored.
    static void remove_tree(const std::string& path) {
        if (auto entries = platform::list_dir(path)) {
            for (const auto& entry : *entries) {
                std::string inner = platform::join_path(path, entry.name);
                if (entry.kind == platform::FileKind::directory) remove_tree(inner);
                else (void)platform::remove_file(inner);
            }
        }
        (void)platform::remove_dir(path);
    }
    json records(std::string_view command, const json& args) {
        Answer answer = call(app.handle, command, args.dump());
        EXPECT_TRUE(answer.resolved) << command << ": " << answer.text;
        // A refused command yields an empty array, so the size checks fail cleanly.
        return answer.resolved ? json::parse(answer.text) : json::array();
    }
    static std::string codec_of(const std::string& path) {
        return probe_video(ffmpeg_path(), path).video_codec.value_or("(none)");
    }

    TempDir dir, stock;
    FakeApp app;
    int made = 0;
};

TEST_F(ExactNames, EachNameBesideItsTwinReachesItsOwnFile) {
    ASSERT_TRUE(platform::create_private_dir(dir.file("t")));
    ASSERT_TRUE(platform::create_private_dir(at("trip")));
    ASSERT_TRUE(platform::create_private_dir(at("trip.")));
    // `look` is only probed and inspected, `mark_copy` gets a marked copy, `remux_over` is remuxed
    // over its source, and `transcode` is transcoded to H.264.
    enum Act { look, mark_copy, remux_over, transcode };
    struct Row {
        std::string name;
        Media kind;
        const char* file_type;
        Act act;
    };
    // Twins first: what the clean-up would reach instead. Each file differs from its twin.
    const Row rows[] = {
        {"v.mkv", Media::webm, "WEBM", look},
        {"v.mkv ", Media::h264_mkv, "MKV", remux_over},
        {"w.mp4", Media::mp4, "MP4", look},
        {"w.mp4 ", Media::hevc_mp4, "MP4", transcode},
        {"a.jpg", Media::jpeg, "JPEG", look},
        {"a.jpg.", Media::png, "PNG", look},
        {"a.jpg ", Media::gif, "GIF", look},
        {"trip" + sep() + "x.jpg", Media::png, "PNG", look},
        {"trip." + sep() + "x.jpg", Media::jpeg, "JPEG", mark_copy},
        {"COM1.jpg", Media::jpeg, "JPEG", mark_copy},
        {"aux.mp4", Media::mp4, "MP4", transcode},
        {"CON", Media::png, "PNG", look},
        {"nul.jpg", Media::jpeg, "JPEG", mark_copy},
    };
    std::map<std::string, std::string> bytes;
    std::vector<std::string> paths;
    for (const auto& row : rows) {
        bytes[row.name] = place(row.kind, row.name);
        paths.push_back(at(row.name));
    }
    // A folder is read for what it holds, not for its twin's entries.
    json folder = records("expand_and_probe", {{"paths", {at("trip.")}}});
    ASSERT_EQ(folder.size(), 1u) << folder.dump();
    EXPECT_EQ(folder[0]["path"], at("trip." + sep() + "x.jpg"));

    json probed = records("expand_and_probe", {{"paths", paths}});
    json inspected = records("inspect_files", {{"paths", paths}});
    ASSERT_EQ(probed.size(), std::size(rows));
    ASSERT_EQ(inspected.size(), std::size(rows));
    // Probe and inspection both answer in input order, and each record's type and size match the
    // row's own bytes, not its twin's.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("[" + rows[i].name + "]");
        for (const json* r : {&probed[i], &inspected[i]}) {
            EXPECT_EQ((*r)["path"], paths[i]);
            EXPECT_EQ((*r)["fileType"], rows[i].file_type);
            EXPECT_EQ((*r)["size"], bytes[rows[i].name].size());
        }
    }

    std::vector<std::string> to_mark, to_remux, to_transcode;
    for (const auto& row : rows) {
        if (row.act == mark_copy) to_mark.push_back(at(row.name));
        if (row.act == remux_over) to_remux.push_back(at(row.name));
        if (row.act == transcode) to_transcode.push_back(at(row.name));
    }
    json marked = records("mark_videos", {{"paths", to_mark}});
    json remuxed = records("mark_videos", {{"paths", to_remux},
                                            {"options", {{"remuxUnsupported", true}, {"overwriteSource", true}}}});
    json transcoded = records("transcode_videos", {{"paths", to_transcode},
                                                    {"options", {{"targetCodec", "h264"}, {"speed", "fast"}}}});
    // The remuxed record is appended after the three copies. By row order, index 0 is
    // "trip./x.jpg", 1 is "COM1.jpg" and 2 is "nul.jpg".
    marked.insert(marked.end(), remuxed.begin(), remuxed.end());
    for (const json& r : marked) {
        SCOPED_TRACE(r.dump());
        ASSERT_EQ(r["status"], "success");
        const std::string output = r["outputPath"];
        // Reading the marks back from the output proves the keyword landed in the file that was
        // written.
        auto back = read_marks(exiftool_path(), output);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->subjects, std::vector<std::string>{std::string(COMPLIANCE_KEYWORD)});
    }
    ASSERT_EQ(remuxed.size(), 1u);
    EXPECT_EQ(remuxed[0]["outputPath"], at("v.mp4"));
    EXPECT_EQ(codec_of(at("v.mp4")), "h264") << "the copy holds the video of \"v.mkv \", not its twin's VP9";
    EXPECT_EQ(marked[2]["outputPath"], at("nul_marked.jpg"));
    EXPECT_EQ(marked[0]["outputPath"], at("trip." + sep() + "x_marked.jpg"));

    ASSERT_EQ(transcoded.size(), 2u);
    EXPECT_EQ(transcoded[0]["status"], "success") << transcoded[0].dump();
    EXPECT_EQ(transcoded[0]["sourceCodec"], "hevc") << "read \"w.mp4 \", not its H.264 twin";
    EXPECT_EQ(codec_of(transcoded[0]["outputPath"]), "h264");
    // `aux.mp4` is skipped rather than transcoded, because its own video is already H.264.
    EXPECT_EQ(transcoded[1]["status"], "skipped") << transcoded[1].dump();
    EXPECT_EQ(transcoded[1]["sourceCodec"], "h264") << "read aux.mp4 itself, not a device";

    // Every source but the one replaced by its MP4 copy is as it was; the twins were never touched.
    for (const auto& row : rows) {
        SCOPED_TRACE("[" + row.name + "]");
        // Only the remuxed source is gone, replaced by its MP4 copy; every other file keeps its
        // bytes.
        if (row.act == remux_over) EXPECT_FALSE(platform::file_info(at(row.name), platform::Links::no_follow));
        else EXPECT_EQ(bytes_of(at(row.name)), bytes[row.name]);
    }
    auto trip = platform::list_dir(at("trip"));
    ASSERT_TRUE(trip);
    // The folder "trip" still holds only its own file.
    ASSERT_EQ(trip->size(), 1u) << "nothing was written into the twin folder";
    EXPECT_EQ(trip->at(0).name, "x.jpg");
}

}  // namespace
}  // namespace nimbrel::test
