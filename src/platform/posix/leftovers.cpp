#include "platform/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/fd.hpp"

namespace nimbrel::platform {

bool process_running(std::uint32_t pid) {
    // Beyond pid_t's range no process has that id; 0 and negative ids would signal groups.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool remove_own_entry(const std::string& folder, std::string_view name, LeftoverKind kind) {
    auto opened = posix::open_path(folder, O_RDONLY | O_DIRECTORY);
    if (!opened) return false;
    const int dir = opened->get();
    const std::string entry(name);
    struct stat st {};
    bool removed = false;
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid()) {
        // Whatever is put at the name after the look is removed only if it is no worse: unlinkat
        // takes a link itself, never its target, and AT_REMOVEDIR takes only an empty folder, a
        // link never.
        if (kind == LeftoverKind::file && S_ISREG(st.st_mode)) removed = ::unlinkat(dir, entry.c_str(), 0) == 0;
        if (kind == LeftoverKind::folder && S_ISDIR(st.st_mode))
            removed = ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR) == 0;
    }
    return removed;
}

void remove_own_contents(const std::string& folder, std::string_view name, const LeftoverPattern& contents,
                         std::uint32_t pid) {
    auto dir = posix::open_path(folder, O_RDONLY | O_DIRECTORY);
    if (!dir) return;
    auto inner = posix::open_at(dir->get(), std::string(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    dir->reset();
    if (!inner) return;
    struct stat st {};
    if (::fstat(inner->get(), &st) != 0 || st.st_uid != ::geteuid()) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(inner->get()), ::closedir);
    if (!listing) return;
    inner->release();  // the stream owns it now
    // Named first, removed after the listing: a removal never meets the listing's own position.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get()))
        if (leftover_pid(entry->d_name, contents) == pid) names.emplace_back(entry->d_name);
    const int at = ::dirfd(listing.get());
    for (const std::string& entry : names) {
        // unlinkat takes a link itself, never what it leads to.
        if (::fstatat(at, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlinkat(at, entry.c_str(), 0);
    }
}

}  // namespace nimbrel::platform
