#pragma once
// How the POSIX files of the platform layer name an entry of a held folder.
#include <cstdint>
#include <string_view>

namespace nimbrel::platform::posix {

// A name that holds a NUL or a separator would reach another entry than the one named.
inline bool bad_name(std::string_view name) {
    return name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos;
}

// A held folder's or file's handle as the descriptor it is.
inline int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace nimbrel::platform::posix
