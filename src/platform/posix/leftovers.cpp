#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

}  // namespace nimbrel::platform
