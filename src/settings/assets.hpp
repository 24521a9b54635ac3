#pragma once
// The embedded page: every file of the front-end build, Brotli-compressed, generated at build
// time together with the SHA-256 digests of its scripts.
#include <cstddef>
#include <span>
#include <string_view>

namespace nimbrel::settings {

struct Asset {
    std::string_view path;                    // inside the build's output folder, leading "/"
    std::span<const unsigned char> compressed;
    std::size_t size = 0;                     // uncompressed bytes
};

std::span<const Asset> embedded_assets();

// "'sha256-<Base64>'" for every embedded script, the same list for every HTML file.
std::span<const std::string_view> embedded_script_digests();

}  // namespace nimbrel::settings
