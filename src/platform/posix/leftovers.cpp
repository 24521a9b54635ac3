#include "platform/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace nimbrel::platform {

bool process_running(std::uint32_t pid) {
    // Beyond pid_t's range no process has that id; 0 and negative ids would signal groups.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool remove_own_entry(const std::string& folder, std::string_view name, LeftoverKind kind) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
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
    ::close(dir);
    return removed;
}

void remove_own_contents(const std::string& folder, std::string_view name, const LeftoverPattern& contents,
                         std::uint32_t pid) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const int inner = ::openat(dir, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (inner < 0) return;
    struct stat st {};
    if (::fstat(inner, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(inner);
        return;
    }
    DIR* listing = ::fdopendir(inner);  // owns `inner` from here
    if (!listing) {
        ::close(inner);
        return;
    }
    // Named first, removed after the listing: a removal never meets the listing's own position.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (leftover_pid(entry->d_name, contents) == pid) names.emplace_back(entry->d_name);
    const int at = ::dirfd(listing);
    for (const std::string& entry : names) {
        // unlinkat takes a link itself, never what it leads to.
        if (::fstatat(at, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlinkat(at, entry.c_str(), 0);
    }
    ::closedir(listing);
}

}  // namespace nimbrel::platform
