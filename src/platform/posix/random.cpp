/*
 * Fills a byte span from getrandom until every byte is set or a call fails.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace nimbrel::platform {

std::expected<void, Error> fill_random(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // Interrupted before any byte came: ask again.
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace nimbrel::platform
