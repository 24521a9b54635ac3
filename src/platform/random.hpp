#pragma once
// The operating system's cryptographic random source.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace nimbrel::platform {

std::expected<void, Error> fill_random(std::span<std::byte> out);

// `bytes` random bytes as lower-case hex digits: a name nobody could have guessed or planted.
std::expected<std::string, Error> random_hex(std::size_t bytes);

}  // namespace nimbrel::platform
