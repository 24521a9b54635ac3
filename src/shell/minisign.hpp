#pragma once
// Verification of minisign signatures: the public key built into the program and the signature
// file that comes with an update package. Ed25519 and BLAKE2b come from libsodium.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nimbrel::shell::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The key from the standard Base64 of a whole public-key file (a comment line and the key line).
Result<PublicKey> decode_public_key(std::string_view file_base64);

// Checks `signature_file` (the text of a .minisig file) for `data` against `key`: the two
// comment prefixes, the algorithm ("ED" signs the BLAKE2b-512 of the data, the legacy "Ed" the
// data itself), the key id, the signature and the global signature over the signature and the
// trusted comment. Every failed check is an error. As minisign itself, it reads the file's first
// four lines and ignores what follows them. Gives the trusted comment, which the signer vouches
// for as much as for the data.
Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data);

}  // namespace nimbrel::shell::minisign
