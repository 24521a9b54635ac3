#pragma once
// The invoke key: proof that a command request comes from the page this launch injected.
#include <array>
#include <cstddef>
#include <expected>
#include <string>

#include "platform/error.hpp"

namespace nimbrel::shell {

// Z85 text of 16 bytes: four big-endian 32-bit groups, five base-85 digits each.
std::string z85_encode(const std::array<std::byte, 16>& bytes);

// 16 bytes from the system's cryptographic random source, as 20 Z85 characters.
std::expected<std::string, platform::Error> make_invoke_key();

// Comparison whose time does not depend on where two keys differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace nimbrel::shell
