#pragma once
// A share on 127.0.0.1 mounted as the desktop mounts it: GVfs in a D-Bus session of the test's
// own, reached through gvfsd-fuse (tests/support/gvfs_share.sh). POSIX only: on Windows the
// class exists but never mounts.
#include <string>

namespace nimbrel::test {

class GvfsShare {
public:
    // What the share is served by: Samba (smb://), or rclone's WebDAV server (dav://).
    enum class Kind { smb, webdav };

    // Why such a share can't be made here (not root, no /dev/fuse, a program missing), or "".
    static std::string skip_reason(Kind kind);

    // Mounts a new share whose files live under `base`, an empty folder of the test's own; the
    // script holds it from when it says "mounted" until this value goes, and then ends every
    // process it started and undoes the mount. Should the test die, its end of the pipe closes
    // all the same.
    GvfsShare(const std::string& base, Kind kind = Kind::smb);
    GvfsShare(const GvfsShare&) = delete;
    GvfsShare& operator=(const GvfsShare&) = delete;
    ~GvfsShare();

    // The share's folder under the FUSE bridge, once mounted.
    const std::string& path() const { return path_; }
    // Why it did not mount, or "".
    const std::string& failure() const { return failure_; }

private:
    int pid_ = -1;
    int to_ = -1;
    std::string path_;
    std::string failure_;
};

}  // namespace nimbrel::test
