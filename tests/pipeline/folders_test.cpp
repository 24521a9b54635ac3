// Every job where users keep their files: drives that keep no owners or permission bits (NTFS
// and exFAT images mounted through FUSE), a group share with a default ACL, and folders the user
// may write to but not list. The other user is a forked child that drops to nobody.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "pipeline/job.hpp"
#include "pipeline/mark.hpp"
#include "pipeline/names.hpp"
#include "pipeline/unmark.hpp"
#include "exiftool/answer.hpp"
#include "exiftool/run.hpp"
#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/spool.hpp"
#include "platform/text.hpp"
#include "support/fake_bridge.hpp"
#include "support/fault_scope.hpp"
#include "support/gvfs_share.hpp"
#include "support/support.hpp"
#include "tools.hpp"
#include "transcode/batch.hpp"

namespace nimbrel::test {
namespace {

using nlohmann::json;

#ifndef _WIN32

// ---- the jobs ----

enum class Job { copy, remux, overwrite, rename, remux_overwrite, unmark, transcode };

// One file's record, as any of the jobs gives it.
struct Outcome {
    bool ok = false;
    std::string error, output, note;
};

// `on_event` sees each progress event as the job sends it, on the job's thread.
Outcome run_job(Job job, const std::string& source, std::function<void(const Event&)> on_event = {}) {
    FakeApp app;
    app.emitter.on_event = std::move(on_event);
    const std::vector<std::string> paths{source};
    if (job == Job::unmark) {
        auto results = unmark_batch(app.handle, paths, real_tools());
        if (!results || results->size() != 1) return {.error = "no unmark record"};
        const UnmarkResult& r = results->front();
        return {r.status == UnmarkStatus::success, r.error.value_or(""), r.output_path.value_or(""), r.note.value_or("")};
    }
    if (job == Job::transcode) {
        auto results = transcode_batch(ffmpeg_path(), paths,
                                       {.preset = "ultrafast", .codec = VideoCodec::h265, .crf = 30},
                                       ProgressSink(&app.emitter));
        if (!results || results->size() != 1) return {.error = "no transcode record"};
        const TranscodeResult& r = results->front();
        return {r.status == TranscodeStatus::success, r.error.value_or(""), r.output_path.value_or(""),
                r.note.value_or("")};
    }
    MarkJobOptions options{.marker_ids = {"synthetic-performer"}};
    if (job == Job::overwrite || job == Job::remux_overwrite) options.output = MarkOutput::overwrite;
    if (job == Job::rename) options.output = MarkOutput::rename_overwrite;
    auto results = mark_batch(app.handle, paths, options, real_tools());
    if (!results || results->size() != 1) return {.error = "no mark record"};
    const MarkResult& r = results->front();
    return {r.status == MarkStatus::success, r.error.value_or(""), r.output_path.value_or(""), r.note.value_or("")};
}

json to_json(const Outcome& o) { return {{"ok", o.ok}, {"error", o.error}, {"output", o.output}, {"note", o.note}}; }
Outcome from_json(const json& j) { return {j["ok"], j["error"], j["output"], j["note"]}; }

// A JPEG that carries the mark, for the unmark rows.
const std::string& marked_jpeg() {
    static const std::string bytes = [] {
        TempDir scratch;
        Outcome marked = run_job(Job::copy, make_media(Media::jpeg, scratch.file("q.jpg")));
        return marked.ok ? read_bytes(marked.output) : std::string();
    }();
    return bytes;
}

// One job in a folder of its own: the source put there, what it gives, and what the folder then
// holds (nothing of the job's working files or placeholders).
struct Row {
    std::string label;
    Job job;
    std::string source;
    std::string output;
    std::vector<std::string> names;
    const char* taken = nullptr;  // a file already in the folder, which stays as it was
    const char* note = nullptr;
};

std::vector<Row> standard_rows() {
    return {
        {"mark, copy", Job::copy, "d.jpg", "d_marked.jpg", {"d.jpg", "d_marked.jpg"}},
        {"mark with remux, copy", Job::remux, "b.mkv", "b_marked.mp4", {"b.mkv", "b_marked.mp4"}},
        {"mark, overwrite", Job::overwrite, "o.jpg", "o.jpg", {"o.jpg"}},
        {"mark, overwrite and rename", Job::rename, "r.jpg", "r_marked.jpg", {"r_marked.jpg"}},
        {"unmark", Job::unmark, "u_marked.jpg", "u.jpg", {"u.jpg"}},
        {"transcode", Job::transcode, "c.mp4", "c_h265.mp4", {"c.mp4", "c_h265.mp4"}},
    };
}

void put_source(const Row& row, const std::string& path) {
    switch (row.job) {
        case Job::unmark: write_bytes(path, marked_jpeg()); break;
        case Job::remux: case Job::remux_overwrite: make_media(Media::h264_mkv, path); break;
        case Job::transcode: make_media(Media::mp4, path); break;
        default: make_media(Media::jpeg, path); break;
    }
}

// Runs every row's job on its source, one after another, and gives the records as JSON text (so
// that a child playing another user can hand them back).
std::string run_rows(const std::vector<Row>& rows, const std::vector<std::string>& sources) {
    json out = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(to_json(run_job(rows[i].job, sources[i])));
    return out.dump();
}

// Checks each row's record and what its folder holds afterwards.
void check_rows(const std::vector<Row>& rows, const std::vector<std::string>& folders,
                const std::vector<std::string>& before, const std::string& records) {
    json parsed = json::parse(records, nullptr, false);
    ASSERT_TRUE(parsed.is_array() && parsed.size() == rows.size()) << records;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.label);
        const Outcome o = from_json(parsed[i]);
        EXPECT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.output, platform::join_path(folders[i], row.output));
        if (row.note) {
            EXPECT_EQ(o.note, row.note);
        }
        std::vector<std::string> names = row.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_names(native_path(folders[i])), names) << "working files or placeholders left behind";
        const std::string source = platform::join_path(folders[i], row.source);
        if (row.job == Job::copy || row.job == Job::remux || row.job == Job::transcode) {
            EXPECT_EQ(read_bytes(source), before[i]) << "the source of a copy stays as it was";
        }
        if (row.taken) {
            EXPECT_EQ(read_bytes(platform::join_path(folders[i], row.taken)), "someone else's");
        }
    }
}

// ---- another user ----

struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// nobody, or why the test can't play another user.
std::optional<OtherUser> nobody(std::string& why) {
    if (::geteuid() != 0) {
        why = "plays an ordinary user by a child that drops to nobody, which needs root";
        return std::nullopt;
    }
    const passwd* user = ::getpwnam("nobody");
    if (!user) {
        why = "no user nobody to play an ordinary user";
        return std::nullopt;
    }
    return OtherUser{user->pw_uid, user->pw_gid, {}};
}

// A group number nobody is in and no group has: the team of a share, given to the child alone.
gid_t free_group() {
    gid_t gid = 61000;
    while (::getgrgid(gid) != nullptr) ++gid;
    return gid;
}

// Runs `body` in a forked child that has become `user` (its groups, then its group, then its
// user, for good) under the umask 022, and gives back what the body returned; none when the
// child could not become that user or did not end well.
std::optional<std::string> as_user(const OtherUser& user, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
            ::setuid(user.uid) != 0)
            ::_exit(2);
        ::umask(022);
        std::string out;
        try {
            out = body();
        } catch (...) {
            ::_exit(3);
        }
        platform::remove_private_temp_dir();
        for (std::size_t done = 0; done < out.size();) {
            ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child playing another user ended with status " << status;
        return std::nullopt;
    }
    return out;
}

// A folder's entries' owner given to `user`, so that the files are that user's own.
void give_to(const std::string& path, const OtherUser& user) { ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0); }

// A test folder others may pass through (TempDir makes it the owner's alone).
void open_for_passing(const TempDir& dir) { ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0); }

// ---- drives ----

// What a program says when it fails, to tell why a case was skipped.
std::string run_quietly(const std::string& program, const std::vector<std::string>& args, bool& ok) {
    auto run = platform::run_captured({program, args});
    ok = run && run->status.success();
    if (!run) return run.error().message;
    return run->out + run->err;
}

// A small image of a file system (room for a job's 64 MiB margin), made and mounted with the
// mount's owner root: NTFS and exFAT with the given umask through FUSE, as a desktop mounts a
// Windows drive or a camera card; XFS, and ext4 without its rename heuristic (noauto_da_alloc),
// on a loop device; read-only media on a loop device, holding what the folder `content` holds: a
// squashfs (which reports no free blocks, as an optical disc does) and an ext4 mounted "ro" (with
// room). Unmounted (and its loop device detached) when the object goes, whatever the test did.
class MountedImage {
public:
    enum class Kind { ntfs, exfat, xfs, ext4, squashfs, ext4_read_only };
    MountedImage(Kind kind, const std::string& umask = "022", const std::string& content = "") {
        const bool fuse = kind == Kind::ntfs || kind == Kind::exfat;
        if (::geteuid() != 0 || (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0)) {
            skip_ = "mounts file-system images through FUSE, which needs root and /dev/fuse";
            return;
        }
        if (!fuse && ::access("/dev/loop-control", R_OK | W_OK) != 0) {
            skip_ = "mounts file-system images on loop devices, which needs root and /dev/loop-control";
            return;
        }
        const std::string image = dir_.file("fs.img");
        point_ = dir_.file("mnt");
        std::filesystem::create_directory(point_);
        // XFS takes no less than 300 MiB; the image is sparse.
        std::filesystem::resize_file(native_path(write_empty(image)), kind == Kind::xfs ? 320u << 20 : 96u << 20);
        bool ok = false;
        std::string said;
        if (!fuse) {
            switch (kind) {
                case Kind::xfs:
                    said = run_quietly("/usr/sbin/mkfs.xfs", {"-q", "-f", image}, ok);
                    type_ = "xfs", options_ = "defaults";
                    break;
                case Kind::squashfs:
                    said = run_quietly("/usr/bin/mksquashfs", {content, image, "-noappend", "-quiet", "-no-progress"}, ok);
                    type_ = "squashfs", options_ = "ro";
                    break;
                case Kind::ext4_read_only:
                    said = run_quietly("/usr/sbin/mkfs.ext4", {"-q", "-F", "-d", content, image}, ok);
                    type_ = "ext4", options_ = "ro";
                    break;
                default:
                    said = run_quietly("/usr/sbin/mkfs.ext4", {"-q", "-F", image}, ok);
                    type_ = "ext4", options_ = "noauto_da_alloc";
                    break;
            }
            if (ok) said = run_quietly("/usr/sbin/losetup", {"-f", "--show", image}, ok);
            if (ok) {
                loop_ = said.substr(0, said.find('\n'));
                said = mount_again(ok);
            }
            if (!ok) {
                skip_ = "can't make or mount the image (the xfsprogs, e2fsprogs and squashfs-tools packages, a free "
                        "loop device): " + said;
                return;
            }
        } else if (kind == Kind::ntfs) {
            said = run_quietly("/usr/sbin/mkntfs", {"-F", "-f", "-Q", image}, ok);
            if (ok) said = run_quietly("/usr/bin/ntfs-3g", {image, point_, "-o", "umask=" + umask}, ok);
        } else {
            said = run_quietly("/usr/sbin/mkfs.exfat", {image}, ok);
            // exfat-fuse mounts a block device: the image through a loop device.
            if (ok) said = run_quietly("/usr/sbin/losetup", {"-f", "--show", image}, ok);
            if (ok) {
                loop_ = said.substr(0, said.find('\n'));
                said = run_quietly("/usr/sbin/mount.exfat-fuse", {loop_, point_, "-o", "umask=" + umask}, ok);
            }
        }
        if (!ok) {
            skip_ = "can't make or mount the image (the ntfs-3g, exfatprogs and exfat-fuse packages): " + said;
            return;
        }
        mounted_ = true;
        // A place the test's other user may pass through to the mount.
        ::chmod(dir_.path().c_str(), 0711);
    }
    ~MountedImage() {
        bool ok = false;
        if (mounted_) {
            // A FUSE driver may still be busy with the last file just closed.
            for (int attempt = 0; attempt < 20; ++attempt) {
                run_quietly("/usr/bin/umount", {point_}, ok);
                if (ok) break;
                ::usleep(100'000);
            }
            if (!ok) run_quietly("/usr/bin/umount", {"-l", point_}, ok);
        }
        if (!loop_.empty()) run_quietly("/usr/sbin/losetup", {"-d", loop_}, ok);
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    const std::string& skip_reason() const { return skip_; }
    const std::string& point() const { return point_; }

    // The power cut (loop-device images): the file system stops at once without writing out what
    // it holds in memory (the godown ioctl that file-system crash tests use), is unmounted, and
    // mounted again, replaying its journal. What a program put on the disk is there, the rest is
    // as the journal left it. Fails with what the tools said.
    std::optional<std::string> cut_power() {
        if (auto failed = stop()) return failed;
        return start_again();
    }
    // The two halves of the cut: the file system stopped (from then on every call on it fails),
    // and later unmounted and mounted again.
    std::optional<std::string> stop() {
        bool ok = false;
        std::string said = run_quietly("/usr/sbin/xfs_io", {"-x", "-c", "shutdown", point_}, ok);
        if (!ok) return "xfs_io shutdown: " + said;
        return std::nullopt;
    }
    std::optional<std::string> start_again() {
        bool ok = false;
        std::string said;
        // A tool of the job may still be closing its last file.
        for (int attempt = 0; attempt < 20; ++attempt) {
            said = run_quietly("/usr/bin/umount", {point_}, ok);
            if (ok) break;
            ::usleep(100'000);
        }
        if (!ok) return "umount: " + said;
        said = mount_again(ok);
        if (!ok) return "mount: " + said;
        return std::nullopt;
    }

private:
    std::string mount_again(bool& ok) {
        std::string said = run_quietly("/usr/bin/mount", {"-t", type_, "-o", options_, loop_, point_}, ok);
        mounted_ = ok;
        return said;
    }
    static const std::string& write_empty(const std::string& path) {
        write_bytes(path, "");
        return path;
    }
    TempDir dir_;
    std::string point_, loop_, skip_, type_, options_;
    bool mounted_ = false;
};

struct DriveCase {
    const char* label;
    MountedImage::Kind kind;
    const char* umask;
    bool as_nobody;       // the job runs as an ordinary user, not the mount's owner
    bool chmod_refused;   // every chmod answers EPERM, as the kernel's FAT and exFAT drivers do
};

void PrintTo(const DriveCase& c, std::ostream* out) { *out << c.label; }

class Drives : public ::testing::TestWithParam<DriveCase> {};

// Whether the file system takes two names that differ only in case for one.
bool folds_case(const std::string& folder) {
    write_bytes(platform::join_path(folder, "CASE"), "");
    const bool folds = std::filesystem::exists(native_path(platform::join_path(folder, "case")));
    std::filesystem::remove(native_path(platform::join_path(folder, "CASE")));
    return folds;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The job table on a drive whose every entry shows the mount's owner and bits: every job
// succeeds, leaves nothing behind, and a copy has the bits the drive gives every file. Names that
// differ only in case are one name where the drive folds them: a taken output name gets the
// numbered variant, a blocked restore keeps both files.
TEST_P(Drives, EveryJobWorksOnADriveThatKeepsNoOwnersOrBits) {
    const DriveCase& c = GetParam();
    MountedImage drive(c.kind, c.umask);
    if (!drive.skip_reason().empty()) GTEST_SKIP() << drive.skip_reason();
    std::optional<OtherUser> user;
    if (c.as_nobody) {
        std::string why;
        user = nobody(why);
        if (!user) GTEST_SKIP() << why;
    }
    ASSERT_FALSE(marked_jpeg().empty());

    const bool folds = folds_case(drive.point());
    if (c.kind == MountedImage::Kind::exfat) {
        EXPECT_TRUE(folds) << "exFAT takes names that differ only in case for one";
    }
    std::vector<Row> rows = standard_rows();
    rows.push_back({"mark, an output name taken in another case", Job::copy, "t.jpg",
                    folds ? "t_marked (2).jpg" : "t_marked.jpg",
                    folds ? std::vector<std::string>{"T_MARKED.JPG", "t.jpg", "t_marked (2).jpg"}
                          : std::vector<std::string>{"T_MARKED.JPG", "t.jpg", "t_marked.jpg"},
                    "T_MARKED.JPG"});
    rows.push_back({"unmark, the restored name taken in another case", Job::unmark, "e_marked.jpg",
                    folds ? "e_marked.jpg" : "e.jpg",
                    folds ? std::vector<std::string>{"E.JPG", "e_marked.jpg"} : std::vector<std::string>{"E.JPG", "e.jpg"},
                    "E.JPG", folds ? "已移除标记 · 目录中已存在 e.jpg，保留现文件名" : "已移除标记 · 文件名已还原为 e.jpg"});

    std::vector<std::string> folders, sources, before;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        folders.push_back(platform::join_path(drive.point(), "row" + std::to_string(i)));
        std::filesystem::create_directory(native_path(folders.back()));
        sources.push_back(platform::join_path(folders.back(), rows[i].source));
        put_source(rows[i], sources.back());
        before.push_back(read_bytes(sources.back()));
        if (rows[i].taken) write_bytes(platform::join_path(folders.back(), rows[i].taken), "someone else's");
    }
    // Every file of the drive shows the same bits, the mount's.
    const std::string fresh = platform::join_path(drive.point(), "fresh");
    write_bytes(fresh, "");
    const mode_t drive_bits = mode_of(fresh);
    std::filesystem::remove(native_path(fresh));

    int refusals = 0;
    std::optional<std::string> records;
    {
        std::optional<FaultScope> faults;
        if (c.chmod_refused) {
            faults.emplace([&](std::string_view op, const std::string&) -> std::optional<int> {
                if (op != "change_mode") return std::nullopt;
                ++refusals;
                return EPERM;
            });
        }
        records = user ? as_user(*user, [&] { return run_rows(rows, sources); }) : std::optional(run_rows(rows, sources));
    }
    ASSERT_TRUE(records);
    if (c.chmod_refused) {
        EXPECT_GT(refusals, 0) << "no chmod was asked for";
    }
    check_rows(rows, folders, before, *records);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        const std::string output = platform::join_path(folders[i], rows[i].output);
        EXPECT_EQ(mode_of(output), drive_bits) << "the bits the drive gives every file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    MountedImages, Drives,
    ::testing::Values(DriveCase{"ntfs", MountedImage::Kind::ntfs, "022", false, false},
                      DriveCase{"exfat", MountedImage::Kind::exfat, "022", false, false},
                      // The kernel's drivers refuse a chmod they can't hold where FUSE's ignore it.
                      DriveCase{"exfat_chmod_refused", MountedImage::Kind::exfat, "022", false, true},
                      // Mounted by root for everyone: every entry is root's, the job's user's none.
                      DriveCase{"ntfs_open_to_all_as_nobody", MountedImage::Kind::ntfs, "000", true, false},
                      DriveCase{"exfat_open_to_all_as_nobody", MountedImage::Kind::exfat, "000", true, false}),
    [](const ::testing::TestParamInfo<DriveCase>& param) { return std::string(param.param.label); });

// ---- power cuts ----

// Whether FFmpeg decodes every frame of the file without a word of complaint.
bool decodes_whole(const std::string& path) {
    auto run = platform::run_captured(
        {ffmpeg_path(), {"-hide_banner", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}});
    return run && run->status.success() && run->err.empty();
}

// What ExifTool reads of the file's XMP subjects; "unreadable" when it can't read the file.
std::string subjects_of(const std::string& path) {
    const std::vector<std::string> args{"-s3", "-XMP-dc:Subject", "-FileType", path};
    auto run = run_exiftool(exiftool_path(), args);
    if (!run || !run->success || run->stdout_text.empty()) return "unreadable";
    return run->stdout_text;
}

// Whether the file is a complete result of its job: a marked file carries the keyword, an
// unmarked one lacks it, a video decodes whole.
::testing::AssertionResult whole_result(Job job, const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(native_path(path), error);
    if (error || size == 0) return ::testing::AssertionFailure() << path << " is missing or empty";
    const std::string subjects = subjects_of(path);
    if (subjects == "unreadable") return ::testing::AssertionFailure() << "ExifTool can't read " << path;
    const bool marked = subjects.find("contains-synthetic-performer") != std::string::npos;
    if (marked != (job != Job::unmark && job != Job::transcode))
        return ::testing::AssertionFailure() << path << " has the subjects " << subjects;
    const bool video = job == Job::remux || job == Job::remux_overwrite || job == Job::transcode;
    if (video && !decodes_whole(path)) return ::testing::AssertionFailure() << "FFmpeg can't decode " << path << " whole";
    return ::testing::AssertionSuccess();
}

// fsync of a file of the test's own on the file system, as any program's fsync commits the
// journal with every rename done before it.
void flush_own_file(const std::string& folder) {
    const std::string own = platform::join_path(folder, "own.txt");
    const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, "own", 3), 3);
    EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
    ::close(fd);
}

// When the power goes: right after the jobs answered (every one of them, after any program's
// flush), right after a file's end stage (nothing else flushed since), or as a result is about
// to take a name nothing had (after any program's flush, which would commit a claim made before).
enum class CutMoment { after_answers, after_end_stage, at_new_name };

struct CutCase {
    const char* label;
    MountedImage::Kind kind;
    CutMoment moment;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.label; }

class PowerCuts : public ::testing::TestWithParam<CutCase> {};

bool is_copy(Job job) { return job == Job::copy || job == Job::remux || job == Job::transcode; }

// A source that a job replaced or removed is its old bytes or the complete result.
::testing::AssertionResult old_or_whole(const Row& row, const std::string& source, const std::string& before) {
    if (!std::filesystem::exists(native_path(source))) return ::testing::AssertionSuccess();
    if (read_bytes(source) == before) return ::testing::AssertionSuccess();
    return whole_result(row.job, source);
}

// The jobs with the power cut at each moment: every record that says success names a complete
// file, the source of a copy is as it was, and a source that was replaced or removed is its old
// bytes or the complete new file, never an empty or cut one. What a finished file's record says
// was removed (the source, the job's working folder) stays removed, and no name the user sees is
// ever an empty file.
TEST_P(PowerCuts, EveryNameIsWholeAfterACut) {
    const CutCase& c = GetParam();
    MountedImage drive(c.kind);
    if (!drive.skip_reason().empty()) GTEST_SKIP() << drive.skip_reason();
    ASSERT_FALSE(marked_jpeg().empty());

    std::vector<Row> rows;
    for (const char* copy : {"1", "2", "3"}) {
        for (Row row : standard_rows()) {
            row.label += std::string(" #") + copy;
            rows.push_back(std::move(row));
        }
        rows.push_back({std::string("mark with remux, overwrite #") + copy, Job::remux_overwrite, "m.mkv", "m.mp4",
                        {"m.mp4"}});
        // One file a job is enough where each has a cut of its own.
        if (c.moment != CutMoment::after_answers) break;
    }
    std::vector<std::string> folders, sources, before;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        folders.push_back(platform::join_path(drive.point(), "row" + std::to_string(i)));
        std::filesystem::create_directory(native_path(folders.back()));
        sources.push_back(platform::join_path(folders.back(), rows[i].source));
        put_source(rows[i], sources.back());
        before.push_back(read_bytes(sources.back()));
    }
    // The sources are on the disk before the jobs begin, as a user's files long since are.
    run_tool("/bin/sync", {"-f", drive.point()});

    if (c.moment == CutMoment::after_answers) {
        const std::string records = run_rows(rows, sources);
        check_rows(rows, folders, before, records);
        flush_own_file(drive.point());
        if (auto failed = drive.cut_power()) FAIL() << *failed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.label);
            const std::string output = platform::join_path(folders[i], row.output);
            EXPECT_TRUE(whole_result(row.job, output)) << "the result its record names";
            if (is_copy(row.job)) {
                EXPECT_EQ(read_bytes(sources[i]), before[i]) << "the source of a copy stays as it was";
            } else if (output != sources[i]) {
                EXPECT_TRUE(old_or_whole(row, sources[i], before[i])) << "a source moved or removed may come back, but whole";
            }
        }
        return;
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.label);
        const bool new_name = row.job != Job::overwrite;
        if (c.moment == CutMoment::at_new_name && !new_name) continue;
        std::atomic<bool> cut = false;
        std::optional<std::string> stopped;
        auto stop = [&] {
            if (cut.exchange(true)) return;
            stopped = drive.stop();
        };
        Outcome o;
        if (c.moment == CutMoment::after_end_stage) {
            o = run_job(row.job, sources[i], [&](const Event& event) {
                json payload = json::parse(event.payload, nullptr, false);
                if (payload.is_object() && payload.value("stage", "") == "done") stop();
            });
            EXPECT_TRUE(o.ok) << o.error;
        } else {
            // The names claimed in the user's folder so far (by an empty file, where the file
            // system can't move without replacing).
            std::vector<std::string> claimed;
            FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
                if (cut || !path.starts_with(folders[i]) || path.find(".nbtmp-") != std::string::npos) return std::nullopt;
                if (op == "create_exclusive") claimed.push_back(path);
                const bool onto_claim =
                    op == "replace_file" && std::find(claimed.begin(), claimed.end(), path) != claimed.end();
                if (op == "move_new" || onto_claim) {
                    flush_own_file(drive.point());
                    stop();
                }
                return std::nullopt;
            });
            o = run_job(row.job, sources[i]);
        }
        ASSERT_TRUE(cut) << "the cut's moment never came";
        ASSERT_FALSE(stopped) << *stopped;
        if (auto failed = drive.start_again()) FAIL() << *failed;

        const std::string output = platform::join_path(folders[i], row.output);
        if (c.moment == CutMoment::after_end_stage) {
            std::vector<std::string> names = row.names;
            std::sort(names.begin(), names.end());
            EXPECT_EQ(list_names(native_path(folders[i])), names) << "a removed source or working folder came back";
            EXPECT_TRUE(whole_result(row.job, output)) << "the result its record names";
        } else {
            for (const std::string& name : list_names(native_path(folders[i]))) {
                if (name.find(".nbtmp-") != std::string::npos) continue;
                EXPECT_GT(std::filesystem::file_size(native_path(platform::join_path(folders[i], name))), 0u)
                    << name << " is empty on the disk";
            }
            if (std::filesystem::exists(native_path(output)) && output != sources[i]) {
                EXPECT_TRUE(whole_result(row.job, output));
            }
        }
        if (is_copy(row.job)) {
            EXPECT_EQ(read_bytes(sources[i]), before[i]) << "the source of a copy stays as it was";
        } else if (output != sources[i]) {
            EXPECT_TRUE(old_or_whole(row, sources[i], before[i])) << "a source moved or removed may come back, but whole";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LoopImages, PowerCuts,
    ::testing::Values(CutCase{"xfs_after_answers", MountedImage::Kind::xfs, CutMoment::after_answers},
                      CutCase{"ext4_noauto_da_alloc_after_answers", MountedImage::Kind::ext4, CutMoment::after_answers},
                      CutCase{"xfs_after_end_stage", MountedImage::Kind::xfs, CutMoment::after_end_stage},
                      CutCase{"ext4_noauto_da_alloc_after_end_stage", MountedImage::Kind::ext4, CutMoment::after_end_stage},
                      CutCase{"xfs_at_new_name", MountedImage::Kind::xfs, CutMoment::at_new_name},
                      CutCase{"ext4_noauto_da_alloc_at_new_name", MountedImage::Kind::ext4, CutMoment::at_new_name}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return std::string(param.param.label); });

// ---- names from other systems, shares that report no size ----

// Each row's folder made under `base`, its source put there (and a taken name, if any), with the
// source's bytes before the job.
struct PlacedRows {
    std::vector<std::string> folders, sources, before;
};
PlacedRows place_rows(const std::string& base, const std::vector<Row>& rows) {
    PlacedRows placed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        placed.folders.push_back(platform::join_path(base, "row" + std::to_string(i)));
        std::filesystem::create_directory(native_path(placed.folders.back()));
        placed.sources.push_back(platform::join_path(placed.folders.back(), rows[i].source));
        put_source(rows[i], placed.sources.back());
        placed.before.push_back(read_bytes(placed.sources.back()));
        if (rows[i].taken) write_bytes(platform::join_path(placed.folders.back(), rows[i].taken), "someone else's");
    }
    return placed;
}

std::string chinese_characters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "视";
    return text;
}

// A job whose output name the file system refuses as too long gets the text, and its folder keeps
// the source alone, as it was.
void expect_name_refused(Job job, const std::string& folder, const std::string& source_name) {
    SCOPED_TRACE(source_name.size());
    std::filesystem::create_directory(native_path(folder));
    const std::string source = platform::join_path(folder, source_name);
    put_source({"", job, source_name, "", {}}, source);
    const std::string before = read_bytes(source);
    const Outcome o = run_job(job, source);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, NAME_TOO_LONG_TEXT);
    EXPECT_EQ(list_names(native_path(folder)), std::vector<std::string>{source_name});
    EXPECT_EQ(read_bytes(source), before);
}

class LongNameDrives : public ::testing::TestWithParam<MountedImage::Kind> {};

// exFAT and NTFS hold 255 UTF-16 units in a name, far more than 255 bytes of Chinese: the drive
// decides what fits. Every job makes its copy of a source named with 90 Chinese characters (274
// bytes with ".jpg"), and leaves nothing behind; a name beyond 255 units still gets the text.
TEST_P(LongNameDrives, TheDriveDecidesWhatFits) {
    MountedImage drive(GetParam(), "022");
    if (!drive.skip_reason().empty()) GTEST_SKIP() << drive.skip_reason();
    ASSERT_FALSE(marked_jpeg().empty());
    const std::string stem = chinese_characters(90);
    const std::vector<Row> rows = {
        {"mark, copy", Job::copy, stem + ".jpg", stem + "_marked.jpg", {stem + ".jpg", stem + "_marked.jpg"}},
        {"mark with remux, copy", Job::remux, stem + ".mkv", stem + "_marked.mp4", {stem + ".mkv", stem + "_marked.mp4"}},
        {"mark, overwrite", Job::overwrite, stem + ".jpg", stem + ".jpg", {stem + ".jpg"}},
        {"mark, overwrite and rename", Job::rename, stem + ".jpg", stem + "_marked.jpg", {stem + "_marked.jpg"}},
        {"unmark", Job::unmark, stem + "_marked.jpg", stem + ".jpg", {stem + ".jpg"}},
        {"transcode", Job::transcode, stem + ".mp4", stem + "_h265.mp4", {stem + ".mp4", stem + "_h265.mp4"}},
    };
    const PlacedRows placed = place_rows(drive.point(), rows);
    check_rows(rows, placed.folders, placed.before, run_rows(rows, placed.sources));

    // 250 letters fit, with "_marked.jpg" or "_h265.mp4" after them they don't.
    const std::string over(250, 'a');
    expect_name_refused(Job::copy, platform::join_path(drive.point(), "over-copy"), over + ".jpg");
    expect_name_refused(Job::transcode, platform::join_path(drive.point(), "over-transcode"), over + ".mp4");
}

INSTANTIATE_TEST_SUITE_P(MountedImages, LongNameDrives,
                         ::testing::Values(MountedImage::Kind::ntfs, MountedImage::Kind::exfat),
                         [](const ::testing::TestParamInfo<MountedImage::Kind>& param) {
                             return std::string(param.param == MountedImage::Kind::ntfs ? "ntfs" : "exfat");
                         });

// Where a name holds 255 bytes (ext4, tmpfs), the copy of a source named with 83 Chinese
// characters (253 bytes with ".jpg") would need 260: the file system refuses it, and the record
// says why.
TEST(LongNames, ANameTheFileSystemRefusesGetsTheText) {
    TempDir dir;
    if (::pathconf(dir.path().c_str(), _PC_NAME_MAX) != 255)
        GTEST_SKIP() << "the test folder's file system doesn't hold names of 255 bytes";
    const std::string stem = chinese_characters(83);
    expect_name_refused(Job::copy, dir.file("copy"), stem + ".jpg");
    expect_name_refused(Job::remux, dir.file("remux"), stem + ".mkv");
    expect_name_refused(Job::transcode, dir.file("transcode"), stem + ".mp4");
}

// smbnetfs and GVfs's WebDAV mounts report a volume of no size: 0 blocks, 0 free. So does a tmpfs
// mounted without a limit (size=0). That tells nothing of what is free: every job runs there.
TEST(NoSizeShares, EveryJobRunsOnAVolumeThatReportsNoSize) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts a tmpfs, which needs root";
    TempDir dir;
    const std::string point = dir.file("share");
    std::filesystem::create_directory(native_path(point));
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=0") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};
    auto space = platform::free_space(point);
    ASSERT_TRUE(space) << space.error().message;
    ASSERT_EQ(space->total, 0u) << "the volume reports a size";
    EXPECT_EQ(space->available, 0u);

    ASSERT_FALSE(marked_jpeg().empty());
    const std::vector<Row> rows = standard_rows();
    const PlacedRows placed = place_rows(point, rows);
    check_rows(rows, placed.folders, placed.before, run_rows(rows, placed.sources));
}

// Where a place's files are kept and what it gives a job that writes there.
struct PlaceCase {
    const char* label;
    enum class Kind { webdav, squashfs, ext4_read_only } kind;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.label; }

class SharesAndMedia : public ::testing::TestWithParam<PlaceCase> {};

bool refuses_faststart(const std::string& folder) {
    auto held = platform::HeldFolder::open(folder);
    return held && platform::refuses_rewrite_after_reopen(*held, "probe");
}

// Places that answer a writing job otherwise than a local disk. A WebDAV share as the desktop
// mounts it (GVfs through gvfsd-fuse, served by rclone on 127.0.0.1) reports no size and can't
// open a file being written a second time, which FFmpeg's faststart pass needs: its MP4 goes
// through the spool, and every job works there. A read-only medium, reporting no free blocks (a
// squashfs, as an optical disc) or room (an ext4 mounted "ro"), is not called full: every job
// fails where it first writes, with the system's text, and leaves the medium as it was.
TEST_P(SharesAndMedia, EveryJobWorksOrFailsWithTheSystemsReason) {
    const PlaceCase& c = GetParam();
    ASSERT_FALSE(marked_jpeg().empty());
    std::vector<Row> rows = standard_rows();
    rows.push_back({"mark with remux, overwrite", Job::remux_overwrite, "m.mkv", "m.mp4", {"m.mp4"}});
    // The sources are made on a local disk and put where the place keeps them.
    TempDir staging;
    std::filesystem::create_directory(native_path(staging.file("content")));
    const PlacedRows local = place_rows(staging.file("content"), rows);

    if (c.kind == PlaceCase::Kind::webdav) {
        if (auto why = GvfsShare::skip_reason(GvfsShare::Kind::webdav); !why.empty()) GTEST_SKIP() << why;
        TempDir base;
        GvfsShare share(path_text(base.path()), GvfsShare::Kind::webdav);
        if (!share.failure().empty()) GTEST_SKIP() << "the WebDAV share did not mount: " << share.failure();
        EXPECT_TRUE(refuses_faststart(share.path()));
        auto space = platform::free_space(share.path());
        ASSERT_TRUE(space) << space.error().message;
        EXPECT_EQ(space->total, 0u);
        PlacedRows placed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            placed.folders.push_back(platform::join_path(share.path(), "row" + std::to_string(i)));
            std::filesystem::create_directory(native_path(placed.folders.back()));
            placed.sources.push_back(platform::join_path(placed.folders.back(), rows[i].source));
            // Written as cp writes it: the library's copy uses sendfile, which gvfsd-fuse refuses.
            write_bytes(placed.sources.back(), local.before[i]);
            placed.before.push_back(local.before[i]);
        }
        check_rows(rows, placed.folders, placed.before, run_rows(rows, placed.sources));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].label);
            EXPECT_TRUE(whole_result(rows[i].job, platform::join_path(placed.folders[i], rows[i].output)));
        }
        return;
    }

    MountedImage medium(c.kind == PlaceCase::Kind::squashfs ? MountedImage::Kind::squashfs
                                                            : MountedImage::Kind::ext4_read_only,
                        "022", staging.file("content"));
    if (!medium.skip_reason().empty()) GTEST_SKIP() << medium.skip_reason();
    auto space = platform::free_space(medium.point());
    ASSERT_TRUE(space) << space.error().message;
    EXPECT_TRUE(space->read_only);
    if (c.kind == PlaceCase::Kind::squashfs) {
        EXPECT_GT(space->total, 0u);
        EXPECT_EQ(space->available, 0u) << "a squashfs reports no free blocks";
    } else {
        EXPECT_GT(space->available, 0u) << "the ext4 image has room";
    }
    const std::string read_only = "创建临时文件夹失败: " + platform::os_error_text(EROFS);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        const std::string folder = platform::join_path(medium.point(), "row" + std::to_string(i));
        const std::string source = platform::join_path(folder, rows[i].source);
        const Outcome o = run_job(rows[i].job, source);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, read_only);
        EXPECT_EQ(list_names(native_path(folder)), std::vector<std::string>{rows[i].source});
        EXPECT_EQ(read_bytes(source), local.before[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WebDavAndReadOnly, SharesAndMedia,
    ::testing::Values(PlaceCase{"webdav", PlaceCase::Kind::webdav}, PlaceCase{"squashfs", PlaceCase::Kind::squashfs},
                      PlaceCase{"ext4_read_only", PlaceCase::Kind::ext4_read_only}),
    [](const ::testing::TestParamInfo<PlaceCase>& param) { return std::string(param.param.label); });

// GBK bytes, as unzipping a Windows archive leaves them: "测试.jpg", "视频.mp4" and a folder "文件".
constexpr const char* gbk_jpeg = "\xB2\xE2\xCA\xD4.jpg";
constexpr const char* gbk_video = "\xCA\xD3\xC6\xB5.mp4";
constexpr const char* gbk_folder = "\xCE\xC4\xBC\xFE";

// The page and the native side speak JSON, which holds no such name: the page gets it with U+FFFD
// and would ask for a file that isn't there. Every command names such a file as its text allows,
// says that its name must be renamed, and leaves it alone: found by a walk, named directly by that
// text (as a drop or the picker hands it over), or sent back for a job.
TEST(ForeignNames, ANameThatIsNotUtf8IsNamedAndLeftAlone) {
    TempDir dir;
    const std::string base = dir.file("in");
    const std::string folder = platform::join_path(base, gbk_folder);
    std::filesystem::create_directories(native_path(folder));
    const std::string jpeg = make_media(Media::jpeg, platform::join_path(base, gbk_jpeg));
    const std::string video = make_media(Media::mp4, platform::join_path(base, gbk_video));
    const std::string inner = make_media(Media::jpeg, platform::join_path(folder, "inner.jpg"));
    const std::string fine = make_media(Media::jpeg, platform::join_path(base, "fine.jpg"));
    auto shown = [](const std::string& path) { return platform::lossy_utf8(path); };
    ASSERT_NE(shown(jpeg), jpeg);
    const std::vector<std::string> files = {jpeg, video, inner, fine};
    std::vector<std::string> before;
    for (const auto& file : files) before.push_back(read_bytes(file));
    const auto names_before = list_names(native_path(base)), inner_before = list_names(native_path(folder));

    FakeApp app;
    auto records = [&](std::string_view command, const json& args) {
        auto outcome = call_command(app.handle, command, args.dump());
        EXPECT_TRUE(outcome.answer && outcome.answer->resolved) << command << ": " << (outcome.answer ? outcome.answer->text : "");
        return outcome.answer ? json::parse(outcome.answer->text, nullptr, false) : json();
    };
    // Each record's error by its path; a record without one as "".
    auto errors = [](const json& list) {
        std::map<std::string, std::string> out;
        for (const json& r : list) out[r["path"]] = r["error"].is_string() ? r["error"].get<std::string>() : "";
        return out;
    };
    const std::string name_text(NAME_NOT_UTF8_TEXT), folder_text(FOLDER_NOT_UTF8_TEXT);

    const json walked = records("expand_and_probe", {{"paths", {base}}});
    EXPECT_EQ(errors(walked), (std::map<std::string, std::string>{
                                  {shown(jpeg), name_text}, {shown(video), name_text}, {shown(inner), folder_text}, {fine, ""}}));
    for (const json& r : walked)
        if (r["path"] == shown(jpeg)) {
            EXPECT_EQ(r["name"], shown(gbk_jpeg));
            EXPECT_EQ(r["size"], before[0].size());
        }
    EXPECT_EQ(errors(records("expand_and_probe", {{"paths", {shown(jpeg), shown(folder)}}})),
              (std::map<std::string, std::string>{{shown(jpeg), name_text}, {shown(inner), folder_text}}));
    EXPECT_EQ(errors(records("inspect_files", {{"paths", {base}}})), errors(walked));
    EXPECT_EQ(errors(records("probe_transcode", {{"paths", {base, shown(video)}}})),
              (std::map<std::string, std::string>{{shown(video), name_text}}));

    EXPECT_EQ(errors(records("mark_videos", {{"paths", {shown(jpeg), shown(inner)}}})),
              (std::map<std::string, std::string>{{shown(jpeg), name_text}, {shown(inner), folder_text}}));
    EXPECT_EQ(errors(records("unmark_videos", {{"paths", {shown(jpeg)}}})),
              (std::map<std::string, std::string>{{shown(jpeg), name_text}}));
    EXPECT_EQ(errors(records("transcode_videos", {{"paths", {shown(video)}}, {"options", {{"targetCodec", "h264"}}}})),
              (std::map<std::string, std::string>{{shown(video), name_text}}));

    // Nothing was written, renamed or left beside them.
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_bytes(files[i]), before[i]) << shown(files[i]);
    EXPECT_EQ(list_names(native_path(base)), names_before);
    EXPECT_EQ(list_names(native_path(folder)), inner_before);
}

// ---- folders others work in ----

// Each row of `rows` in a folder of its own under `base` named `place` and the row's number, its
// source that user's own, the folder given `mode` (and the team as its group, when given).
struct Places {
    std::vector<Row> rows;
    std::vector<std::string> folders, sources, before;
};
void add_place(Places& places, const TempDir& base, const std::string& place, mode_t mode, const OtherUser& user,
               std::optional<gid_t> team, const std::vector<Row>& rows, mode_t source_mode = 0644) {
    for (const Row& row : rows) {
        const std::string folder = base.file(place + "-" + std::to_string(places.rows.size()));
        std::filesystem::create_directory(native_path(folder));
        const std::string source = platform::join_path(folder, row.source);
        put_source(row, source);
        give_to(source, user);
        ASSERT_EQ(::chmod(source.c_str(), source_mode), 0);
        if (team) {
            ASSERT_EQ(::chown(folder.c_str(), 0, *team), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        places.rows.push_back(row);
        places.rows.back().label = place + ", " + row.label;
        places.folders.push_back(folder);
        places.sources.push_back(source);
        places.before.push_back(read_bytes(source));
    }
}

// A drop folder: the user may make, move and remove entries but not list them (open to all, with
// or without the sticky bit, or to the group of a share). Every job works there as the user.
TEST(DropFolders, EveryJobWorksInAFolderTheUserMayWriteToButNotList) {
    std::string why;
    std::optional<OtherUser> user = nobody(why);
    if (!user) GTEST_SKIP() << why;
    ASSERT_FALSE(marked_jpeg().empty());
    const gid_t team = free_group();
    user->groups = {team};
    TempDir base;
    open_for_passing(base);
    Places places;
    add_place(places, base, "0733", 0733, *user, std::nullopt, standard_rows());
    add_place(places, base, "1733", 01733, *user, std::nullopt, standard_rows());
    add_place(places, base, "2730 share", 02730, *user, team, standard_rows());
    auto records = as_user(*user, [&] {
        // A folder that may not be listed can't be opened to be flushed: each move into it is
        // put on the disk by the moved file's own flush, once more, and what was removed there
        // by the flush of the job's working folder, just removed.
        std::atomic<int> moved_flushes = 0, folder_flushes = 0, removal_flushes = 0;
        FaultScope faults([&](std::string_view op, const std::string& path) -> std::optional<int> {
            if (op == "flush_file" && path.find(".nbtmp-") == std::string::npos) ++moved_flushes;
            if (op == "flush_dir") ++(path.find(".nbtmp-") == std::string::npos ? folder_flushes : removal_flushes);
            return std::nullopt;
        });
        std::string out = run_rows(places.rows, places.sources);
        return std::to_string(moved_flushes) + " " + std::to_string(folder_flushes) + " " +
               std::to_string(removal_flushes) + "\n" + out;
    });
    ASSERT_TRUE(records);
    const std::size_t line = records->find('\n');
    // One move into place per row, two for an unmark with its name restored; one removal a row.
    EXPECT_EQ(records->substr(0, line),
              std::to_string(places.rows.size() + 3) + " 0 " + std::to_string(places.rows.size()));
    check_rows(places.rows, places.folders, places.before, records->substr(line + 1));
}

// What getfacl shows of a file's ACL (its bits when it has none), with its owner's group.
std::string rights_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_gid) + "\n" + run_tool("/usr/bin/getfacl", {"-c", "-n", "-p", path});
}

// In a setgid group share with a default ACL, and in one without, a new copy (the _marked copy,
// the remuxed MP4, the transcode output) of a member's file gets what cp by that member gives in
// the same folder: the default ACL's entries limited by the source's bits, or the umask.
TEST(GroupShares, ANewCopyGetsWhatCpGivesInItsFolder) {
    std::string why;
    std::optional<OtherUser> user = nobody(why);
    if (!user) GTEST_SKIP() << why;
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
        GTEST_SKIP() << "needs setfacl and getfacl (the acl package)";
    const gid_t team = free_group();
    user->groups = {team};
    TempDir base;
    open_for_passing(base);
    Places places;
    for (bool acl : {true, false}) {
        for (mode_t source_mode : {0660, 0644}) {
            const std::string place = std::string(acl ? "default ACL" : "no ACL") + " " + std::to_string(source_mode);
            add_place(places, base, place, 02770, *user, team,
                      {{"mark, copy", Job::copy, "d.jpg", "d_marked.jpg", {"d.jpg", "d_marked.jpg", "cp-d_marked.jpg"}},
                       {"mark with remux, copy", Job::remux, "b.mkv", "b_marked.mp4",
                        {"b.mkv", "b_marked.mp4", "cp-b_marked.mp4"}},
                       {"transcode", Job::transcode, "c.mp4", "c_h265.mp4", {"c.mp4", "c_h265.mp4", "cp-c_h265.mp4"}}},
                      source_mode);
            if (!acl) continue;
            for (std::size_t i = places.folders.size() - 3; i < places.folders.size(); ++i) {
                auto set = platform::run_captured(
                    {"/usr/bin/setfacl", {"-d", "-m", "g:" + std::to_string(team) + ":rwx,o::---", places.folders[i]}});
                if (!set || !set->status.success()) GTEST_SKIP() << "this file system keeps no ACLs";
            }
        }
    }
    auto records = as_user(*user, [&] {
        std::string out = run_rows(places.rows, places.sources);
        // cp of each source, by the same user, beside the job's copy.
        for (std::size_t i = 0; i < places.rows.size(); ++i)
            (void)platform::run_captured(
                {"/bin/cp", {places.sources[i], platform::join_path(places.folders[i], "cp-" + std::string(places.rows[i].output))}});
        return out;
    });
    ASSERT_TRUE(records);
    check_rows(places.rows, places.folders, places.before, *records);
    for (std::size_t i = 0; i < places.rows.size(); ++i) {
        SCOPED_TRACE(places.rows[i].label);
        const std::string copy = platform::join_path(places.folders[i], places.rows[i].output);
        const std::string by_cp = platform::join_path(places.folders[i], "cp-" + std::string(places.rows[i].output));
        EXPECT_EQ(rights_of(copy), rights_of(by_cp));
        EXPECT_EQ(mode_of(copy), mode_of(by_cp));
    }
    // What cp gives there, as a member sees it: the team may still change the 0660 file, and
    // others may not read the 0644 one.
    const std::string shared_0660 = rights_of(platform::join_path(places.folders[0], "cp-d_marked.jpg"));
    EXPECT_NE(shared_0660.find("mask::rw-"), std::string::npos) << shared_0660;
    EXPECT_EQ(mode_of(platform::join_path(places.folders[3], "cp-d_marked.jpg")), 0640u);
    EXPECT_EQ(mode_of(platform::join_path(places.folders[9], "cp-d_marked.jpg")), 0644u);
}

#else

TEST(PowerCuts, EveryNameIsWholeAfterACut) {
    GTEST_SKIP() << "POSIX only: XFS and ext4 images on loop devices, stopped by xfs_io's shutdown";
}
TEST(Drives, EveryJobWorksOnADriveThatKeepsNoOwnersOrBits) {
    GTEST_SKIP() << "POSIX only: mounts NTFS and exFAT images through FUSE";
}
TEST(LongNameDrives, TheDriveDecidesWhatFits) {
    GTEST_SKIP() << "POSIX only: mounts NTFS and exFAT images through FUSE";
}
TEST(LongNames, ANameTheFileSystemRefusesGetsTheText) {
    GTEST_SKIP() << "a Windows name holds 255 UTF-16 units on every drive; names_test's seam case stands for the refusal";
}
TEST(NoSizeShares, EveryJobRunsOnAVolumeThatReportsNoSize) {
    GTEST_SKIP() << "POSIX only: a tmpfs mount stands for the share that reports no size";
}
TEST(SharesAndMedia, EveryJobWorksOrFailsWithTheSystemsReason) {
    GTEST_SKIP() << "POSIX only: a WebDAV share mounted by GVfs, squashfs and ext4 images on loop devices";
}
TEST(ForeignNames, ANameThatIsNotUtf8IsNamedAndLeftAlone) {
    GTEST_SKIP() << "Windows names are UTF-16 and reach the program as UTF-8 text: no name there is bytes that aren't UTF-8";
}
TEST(DropFolders, EveryJobWorksInAFolderTheUserMayWriteToButNotList) {
    GTEST_SKIP() << "POSIX only: permission bits, and another user played by a child that drops to nobody";
}
TEST(GroupShares, ANewCopyGetsWhatCpGivesInItsFolder) {
    GTEST_SKIP() << "POSIX only: default ACLs, and another user played by a child that drops to nobody";
}

#endif  // !_WIN32

}  // namespace
}  // namespace nimbrel::test
