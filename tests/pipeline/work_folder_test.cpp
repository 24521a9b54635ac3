// The working folder every job makes beside its source and the lease on its name, for the mark,
// the unmark and the transcode: a name planted there, a folder moved away under the job, and one
// folder known by its identity however it is spelled.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include "pipeline/mark.hpp"
#include "pipeline/names.hpp"
#include "pipeline/unmark.hpp"
#include "pipeline/work_folder.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/mark_batch.hpp"
#include "support/support.hpp"
#include "tools.hpp"
#include "transcode/batch.hpp"

namespace nimbrel::test {
namespace {


#ifdef _WIN32
constexpr const char* sep = "\\";
#else
constexpr const char* sep = "/";
#endif

// A link planted at the one name a job makes beside its source, its working folder, dangling or
// to a file elsewhere: the job fails on it, its target is never written, and nothing is left.
// (Inside the folder, made new and held by its handle, nobody else can plant a name.)
TEST(MarkLinks, APlantedWorkingFolderNameIsNeverWrittenThrough) {
    NIMBREL_POSIX_ONLY("plants symbolic links, which Wine can't make and Windows lets few users make");
    const std::string pid = std::to_string(platform::process_id());
    const std::string marked_jpeg = [] {
        TempDir scratch;
        MarkBatch batch = mark({make_media(Media::jpeg, scratch.file("q.jpg"))});
        return read_bytes(batch.results.at(0).output_path.value());
    }();
    struct Case {
        const char* label;
        bool unmark;
        Media media;
        const char* source;
        std::string planted;
    } cases[] = {
        {"mark", false, Media::jpeg, "p.jpg", "p.nbtmp-m" + pid + "-0"},
        {"mark with remux", false, Media::h264_mkv, "a.mkv", "a.nbtmp-m" + pid + "-0"},
        {"unmark", true, Media::jpeg, "q_marked.jpg", "q_marked.nbtmp-u" + pid + "-0"},
    };
    for (const auto& c : cases) {
        for (bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (dangling ? ", dangling" : ", to a file"));
            TempDir dir, elsewhere;
            const std::string source = dir.file(c.source);
            if (c.unmark) write_bytes(source, marked_jpeg);
            else make_media(c.media, source);
            const std::string before = read_bytes(source);
            const std::string victim = elsewhere.file("victim");
            if (!dangling) write_bytes(victim, "keep me");
            std::filesystem::create_symlink(victim, dir.file(c.planted));

            bool failed = false;
            std::optional<std::string> output, error;
            if (c.unmark) {
                FakeApp app;
                auto results = unmark_batch(app.handle, std::vector<std::string>{source}, real_tools());
                ASSERT_TRUE(results);
                failed = results->at(0).status == UnmarkStatus::failed;
                output = results->at(0).output_path;
                error = results->at(0).error;
            } else {
                MarkBatch batch = mark({source});
                failed = batch.results.at(0).status == MarkStatus::failed;
                output = batch.results.at(0).output_path;
                error = batch.results.at(0).error;
            }

            EXPECT_TRUE(failed);
            EXPECT_EQ(error, "临时文件名已被占用: " + c.planted + "，请移走该文件后重试");
            EXPECT_EQ(output, std::nullopt);
            EXPECT_EQ(read_bytes(source), before);
            std::vector<std::string> names{c.planted, c.source};
            std::sort(names.begin(), names.end());
            EXPECT_EQ(list_names(dir.path()), names) << "nothing of the job left behind";
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(c.planted)));
            if (dangling) EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(victim)));
            else EXPECT_EQ(read_bytes(victim), "keep me");
        }
    }
}

// One folder reached through a link or "/./" is still one folder to the lease.
TEST(MarkConcurrency, TheLeaseKnowsAFolderByItsIdentity) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "t");
    std::vector<std::string> others{dir.file("t") + sep + "." + sep};
    std::error_code refused;
    std::filesystem::create_directory_symlink(dir.path() / "t", dir.path() / "tlink", refused);
#ifdef _WIN32
    // Windows lets few users make links and Wine makes none: then the spellings alone.
    if (refused) std::cerr << "no symbolic links here: " << refused.message() << "\n";
#else
    ASSERT_FALSE(refused) << refused.message();
#endif
    if (!refused) others.insert(others.end(), {dir.file("tlink"), dir.file("tlink") + sep});
    for (const std::string& other : others) {
        SCOPED_TRACE(other);
        std::optional<WorkingNameLease> held(std::in_place, dir.file("t"), "a.nbtmp-m1-0");
        std::atomic<bool> entered{false};
        std::thread second([&] {
            WorkingNameLease lease(other, "a.nbtmp-m1-0");
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(entered.load());
        held.reset();
        second.join();
        EXPECT_TRUE(entered.load());
    }
}

// The lease is on the working folder's whole name: a mark of clip.jpg and a transcode of clip.mp4
// at the same index of their batches, or a mark and an unmark, never wait for each other.
TEST(MarkConcurrency, LeasesOnNamesThatDifferInTheStepAloneDontWait) {
    TempDir dir;
    const std::string folder = dir.path().string();
    for (auto [held_step, other_step] : {std::pair{WorkStep::transcode, WorkStep::mark},
                                         std::pair{WorkStep::mark, WorkStep::unmark},
                                         std::pair{WorkStep::unmark, WorkStep::transcode}}) {
        const std::string held_name = working_folder_name("clip", held_step, "1-0");
        const std::string other_name = working_folder_name("clip", other_step, "1-0");
        SCOPED_TRACE(held_name + " held, " + other_name + " taken");
        std::optional<WorkingNameLease> held(std::in_place, folder, held_name);
        // A lease that waited would wait until `held` goes, after the check: the bound only keeps
        // a wrong result from hanging the test.
        auto taken = std::async(std::launch::async, [&] { WorkingNameLease lease(folder, other_name); });
        const bool while_held = taken.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        held.reset();
        taken.wait();
        EXPECT_TRUE(while_held);
    }
}

// In a folder that others may rename entries of (0777, no sticky bit), another user moves the
// job's working folder away while it runs and puts a link to a folder of ours at its name. The
// job goes on in the folder it made, by its handle, and stops before anything leaves it: the
// link's target and the source stay as they were, and nothing of the job is left. On Windows
// the job holds its folder without delete sharing, so the move itself is refused and the job
// succeeds.
TEST(WorkFolderSwap, AFolderMovedAwayUnderTheJobNeverMakesItTouchAnythingElse) {
#ifndef _WIN32  // the other user, a child that drops to nobody; Windows refuses the move itself
    if (::geteuid() != 0) GTEST_SKIP() << "plays the other user by a child that drops to nobody, which needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to play the other user";
    const uid_t other_uid = nobody->pw_uid;
    const gid_t other_gid = nobody->pw_gid;
#endif
    const std::string marked_jpeg = [] {
        TempDir scratch;
        MarkBatch batch = mark({make_media(Media::jpeg, scratch.file("q.jpg"))});
        return read_bytes(batch.results.at(0).output_path.value());
    }();
    enum class Job { mark, unmark, transcode };
    struct Case {
        const char* label;
        Job job;
        Media media;
        const char* source;
        const char* output;  // where the job's result lands when the move is refused
    } cases[] = {
        {"mark", Job::mark, Media::jpeg, "p.jpg", "p_marked.jpg"},
        {"unmark", Job::unmark, Media::jpeg, "q_marked.jpg", "q.jpg"},
        {"transcode", Job::transcode, Media::mp4, "c.mp4", "c_h265.mp4"},
        {"mark with remux", Job::mark, Media::mkv, "a.mkv", "a_marked.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir shared, ours;
        const std::string source = shared.file(c.source);
        if (c.job == Job::unmark) {
            write_bytes(source, marked_jpeg);
        } else if (c.media == Media::mkv) {
            // H.264 and AAC in MKV, which every FFmpeg puts in MP4 (the Windows one refuses Opus).
            TempDir scratch;
            auto made = platform::run_captured({.program = test::ffmpeg_path(),
                                                .args = {"-nostdin", "-v", "error", "-i",
                                                         make_media(Media::mp4, scratch.file("a.mp4")), "-c", "copy",
                                                         source}});
            ASSERT_TRUE(made && made->status.success());
        } else {
            make_media(c.media, source);
        }
        write_bytes(ours.file("keep.jpg"), "keep me");
        const std::string before = read_bytes(source);

        // The other user acts once the folder is made, before any tool starts in it.
        std::string link;
        bool swapped = false;
        FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
            if (op != "made_private_dir" || !link.empty()) return std::nullopt;
            link = path;
            const std::string moved = path + ".moved";
#ifndef _WIN32  // the other user moves it and plants a link
            const std::string target = ours.path().string();
            pid_t child = ::fork();
            if (child == 0) {
                bool done = ::setgid(other_gid) == 0 && ::setuid(other_uid) == 0 &&
                            ::rename(path.c_str(), moved.c_str()) == 0 && ::symlink(target.c_str(), path.c_str()) == 0;
                ::_exit(done ? 0 : 1);
            }
            int status = -1;
            ::waitpid(child, &status, 0);
            swapped = WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
            std::error_code refused;
            std::filesystem::rename(std::filesystem::u8path(path), std::filesystem::u8path(moved), refused);
            swapped = !refused;
#endif
            return std::nullopt;
        });
#ifndef _WIN32  // Windows keeps no permission bits
        ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
#endif
        std::optional<std::string> error, output;
        if (c.job == Job::mark) {
            MarkBatch batch = mark({source});
            error = batch.results.at(0).error;
            output = batch.results[0].output_path;
        } else if (c.job == Job::unmark) {
            FakeApp app;
            auto results = unmark_batch(app.handle, std::vector<std::string>{source}, real_tools());
            ASSERT_TRUE(results);
            error = results->at(0).error;
            output = results->at(0).output_path;
        } else {
            FakeApp app;
            auto results = transcode_batch(*real_tools().ffmpeg, std::vector<std::string>{source},
                                           {.preset = "ultrafast", .codec = VideoCodec::h265, .crf = 30},
                                           ProgressSink(&app.emitter));
            ASSERT_TRUE(results);
            error = results->at(0).error;
            output = results->at(0).output_path;
        }
        ASSERT_FALSE(link.empty()) << "the job made no working folder";
        EXPECT_EQ(list_names(ours.path()), std::vector<std::string>{"keep.jpg"});
        EXPECT_EQ(read_bytes(ours.file("keep.jpg")), "keep me");
#ifndef _WIN32  // swapped under the job; on Windows the move was refused
        ASSERT_TRUE(swapped) << "the other user could not swap the folder";
        EXPECT_EQ(error, std::string(SWAPPED_FOLDER_TEXT));
        EXPECT_EQ(output, std::nullopt);
        EXPECT_EQ(read_bytes(source), before);
        // The other user's link stays; the job's folder, under the name it was moved to, is gone.
        const std::string link_name = std::filesystem::path(link).filename().string();
        EXPECT_EQ(list_names(shared.path()), (std::vector<std::string>{c.source, link_name}));
#else
        EXPECT_FALSE(swapped) << "the held folder was renamed under the job";
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(output, shared.file(c.output));
        std::vector<std::string> names{c.output};
        if (c.job != Job::unmark) names.push_back(c.source);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_names(shared.path()), names);
#endif
    }
}

}  // namespace
}  // namespace nimbrel::test
