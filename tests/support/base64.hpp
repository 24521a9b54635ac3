#pragma once
// Standard Base64 (with padding) of test bytes, as update answers and build settings carry keys
// and signatures. Header-only through libsodium: only the shell's tests, which link it, use it.
#include <sodium.h>

#include <string>
#include <string_view>

namespace nimbrel::test {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace nimbrel::test
