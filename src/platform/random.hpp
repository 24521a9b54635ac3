#pragma once
// The operating system's cryptographic random source.
#include <cstddef>
#include <expected>
#include <span>

#include "platform/error.hpp"

namespace nimbrel::platform {

std::expected<void, Error> fill_random(std::span<std::byte> out);

}  // namespace nimbrel::platform
