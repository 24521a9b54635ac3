// The jobs whose MP4 FFmpeg writes with its faststart pass (the copy into MP4, the transcode) on a
// share that refuses it: a Samba share on 127.0.0.1 mounted as the desktop mounts it, by GVfs
// through gvfsd-fuse in a D-Bus session of the test's own (tests/support/gvfs_share.sh).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/mark.hpp"
#include "platform/fault.hpp"
#include "platform/held_folder.hpp"
#include "platform/process.hpp"
#include "platform/spool.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/gvfs_share.hpp"
#include "support/support.hpp"
#include "tools.hpp"
#include "transcode/batch.hpp"

namespace nimbrel::test {
namespace {

#ifndef _WIN32

// The top-level boxes of an MP4, in order.
std::vector<std::string> top_boxes(const std::string& bytes) {
    std::vector<std::string> boxes;
    std::size_t at = 0;
    auto be = [&](std::size_t from, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(bytes[from + i]);
        return v;
    };
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = be(at, 4);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) size = be(at + 8, 8);
        if (size == 0) break;
        if (size < 8) return {"bad box size"};
        at += size;
    }
    return boxes;
}

// The index before the media data: what "+faststart" makes.
::testing::AssertionResult is_faststart(const std::string& path) {
    const auto boxes = top_boxes(read_bytes(path));
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    if (moov != boxes.end() && mdat != boxes.end() && moov < mdat) return ::testing::AssertionSuccess();
    std::string order;
    for (const auto& box : boxes) order += box + " ";
    return ::testing::AssertionFailure() << path << " has its boxes in the order " << order;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(native_path(folder))) names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The spools in `folder`, where the test's other folders and the argument files' go too.
std::vector<std::string> spools_in(const std::string& folder) {
    std::vector<std::string> spools;
    for (const std::string& name : names_in(folder))
        if (name.starts_with("nimbrel-spool-")) spools.push_back(name);
    return spools;
}

// $TMPDIR, where the spools go, set for the test and put back after it.
class TmpdirSet {
public:
    explicit TmpdirSet(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TmpdirSet() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    void set(const std::string& folder) { ::setenv("TMPDIR", folder.c_str(), 1); }

private:
    std::optional<std::string> old_;
};

// A 16 MiB tmpfs: less room than any job keeps free.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : folder_(folder) {
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

struct Outcome {
    bool ok = false;
    std::string error, output;
};

Outcome mark_video(const std::string& source, bool overwrite) {
    FakeApp app;
    MarkJobOptions options{.marker_ids = {"synthetic-performer"}};
    if (overwrite) options.output = MarkOutput::overwrite;
    const std::vector<std::string> paths{source};
    auto results = mark_batch(app.handle, paths, options, {.exiftool = exiftool_path(), .ffmpeg = ffmpeg_path()});
    if (!results || results->size() != 1) return {.error = "no mark record"};
    const MarkResult& r = results->front();
    return {r.status == MarkStatus::success, r.error.value_or(""), r.output_path.value_or("")};
}

Outcome transcode_video(const std::string& source) {
    FakeApp app;
    const std::vector<std::string> paths{source};
    auto results = transcode_batch(ffmpeg_path(), paths, {.preset = "ultrafast", .codec = VideoCodec::h265, .crf = 30},
                                   ProgressSink(&app.emitter));
    if (!results || results->size() != 1) return {.error = "no transcode record"};
    const TranscodeResult& r = results->front();
    return {r.status == TranscodeStatus::success, r.error.value_or(""), r.output_path.value_or("")};
}

bool refuses(const std::string& folder) {
    auto held = platform::HeldFolder::open(folder);
    return held && platform::refuses_rewrite_after_reopen(*held, "probe");
}

// The id of a process that ran and has ended.
pid_t gone_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(Faststart, EveryMp4JobWorksOnAGvfsShareAndLeavesNothingAnywhere) {
    if (auto why = GvfsShare::skip_reason(GvfsShare::Kind::smb); !why.empty()) GTEST_SKIP() << why;
    TempDir base, spools, local;
    GvfsShare share(path_text(base.path()));
    ASSERT_TRUE(share.failure().empty()) << share.failure();
    const std::string folder = share.path();
    // Made before $TMPDIR changes: the generated media are kept under it. A share's copy is
    // written as cp writes it (the library's copy_file uses sendfile, which gvfsd-fuse refuses).
    const std::string mkv = read_bytes(make_media(Media::h264_mkv, local.file("made.mkv")));
    fs::remove(native_path(local.file("made.mkv")));
    auto put_on_share = [&](const std::string& name) {
        write_bytes(folder + "/" + name, mkv);
        return folder + "/" + name;
    };
    TmpdirSet tmpdir(spools.file(""));

    // The probe tells the share from a local disk.
    EXPECT_TRUE(refuses(folder));
    EXPECT_FALSE(refuses(local.file("")));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});

    // What a killed process left in a spool goes with the first spool of the next; anything else stays.
    const std::string dead = std::to_string(gone_pid());
    const std::string left = spools.file("nimbrel-spool-" + dead + "-0a1b2c");
    fs::create_directory(native_path(left));
    write_bytes(left + "/nimbrel-out-" + dead + "-0.mp4", "half");
    const std::string kept = spools.file("nimbrel-spool-" + dead + "-ffff");
    fs::create_directory(native_path(kept));
    write_bytes(kept + "/notes.txt", "mine");

    struct Row {
        const char* name;
        const char* source;
        std::function<Outcome(const std::string&)> job;
        const char* output;  // the file beside the source afterwards, in the share
        bool source_stays;
    };
    const Row rows[] = {
        {"copy into MP4", "clip.mkv", [](const std::string& s) { return mark_video(s, false); },
         "clip_marked.mp4", true},
        {"copy into MP4 over the source", "over.mkv",
         [](const std::string& s) { return mark_video(s, true); }, "over.mp4", false},
        {"transcode", "enc.mkv", [](const std::string& s) { return transcode_video(s); },
         "enc_h265.mp4", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string source = put_on_share(row.source);
        const std::string before = read_bytes(source);
        const Outcome outcome = row.job(source);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        const std::string output = folder + "/" + row.output;
        EXPECT_EQ(outcome.output, output);
        EXPECT_TRUE(is_faststart(output));
        EXPECT_FALSE(stream_lines(output).empty());
        if (row.source_stays) {
            EXPECT_EQ(read_bytes(source), before);
            EXPECT_EQ(names_in(folder), (std::vector<std::string>{row.source, row.output}));
            fs::remove(native_path(source));
        } else {
            EXPECT_NE(run_exiftool_tool({"-s3", "-XMP-dc:Subject", output}).find("contains-synthetic-performer"),
                      std::string::npos);
            EXPECT_EQ(names_in(folder), std::vector<std::string>{row.output});
        }
        fs::remove(native_path(output));
        EXPECT_EQ(spools_in(spools.file("")), std::vector<std::string>{"nimbrel-spool-" + dead + "-ffff"});
    }
    EXPECT_EQ(names_in(kept), std::vector<std::string>{"notes.txt"});

    // A copy into the share that fails leaves nothing, there nor in the spool.
    {
        const std::string source = put_on_share("full.mkv");
        FaultScope faults([](std::string_view op, const std::string&) -> std::optional<int> {
            if (op == "copy_file") return os_code(platform::ErrorKind::no_space);
            return std::nullopt;
        });
        const Outcome outcome = transcode_video(source);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, "转码失败: 从本地临时文件夹复制输出文件失败: " + os_text(platform::ErrorKind::no_space));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"full.mkv"});
        EXPECT_EQ(spools_in(spools.file("")), std::vector<std::string>{"nimbrel-spool-" + dead + "-ffff"});
        fs::remove(native_path(source));
    }

    // The spool's disk must have room too, as the share must: a job that would fill it is refused
    // before FFmpeg starts.
    TempDir small_root;
    SmallDisk small(small_root.file(""));
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs was refused: the spool's full disk is not shown";
    tmpdir.set(small_root.file(""));
    const std::string source = put_on_share("room.mkv");
    for (bool transcode : {false, true}) {
        const Outcome outcome = transcode ? transcode_video(source) : mark_video(source, false);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.error.starts_with("磁盘空间不足：")) << outcome.error;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"room.mkv"});
        EXPECT_EQ(spools_in(small_root.file("")), std::vector<std::string>{});
    }
}

// On a local disk FFmpeg writes straight into the working folder: no spool is made, nothing is copied.
TEST(Faststart, ALocalDiskNeedsNoSpool) {
    TempDir folder, spools;
    const std::string source = make_media(Media::h264_mkv, folder.file("clip.mkv"));
    TmpdirSet tmpdir(spools.file(""));
    bool copied = false;
    FaultScope faults([&](std::string_view op, const std::string&) -> std::optional<int> {
        if (op == "copy_file") copied = true;
        return std::nullopt;
    });
    const Outcome marked = mark_video(source, false);
    ASSERT_TRUE(marked.ok) << marked.error;
    const Outcome encoded = transcode_video(source);
    ASSERT_TRUE(encoded.ok) << encoded.error;
    EXPECT_TRUE(is_faststart(marked.output));
    EXPECT_TRUE(is_faststart(encoded.output));
    EXPECT_FALSE(copied);
    EXPECT_EQ(spools_in(spools.file("")), std::vector<std::string>{});
    EXPECT_EQ(names_in(folder.file("")), (std::vector<std::string>{"clip.mkv", "clip_h265.mp4", "clip_marked.mp4"}));
}

#else

TEST(Faststart, EveryMp4JobWorksOnAGvfsShareAndLeavesNothingAnywhere) {
    GTEST_SKIP() << "POSIX only: GVfs mounts its shares on Linux's desktop, and no Windows file system is known "
                    "to refuse FFmpeg's faststart pass";
}

TEST(Faststart, ALocalDiskNeedsNoSpool) {
    GTEST_SKIP() << "POSIX only: the spool's base is $TMPDIR, which the test sets";
}

#endif  // !_WIN32

}  // namespace
}  // namespace nimbrel::test
