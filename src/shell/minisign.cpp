/*
 * Checks minisign signatures with libsodium. decode_public_key takes the whole public key file in
 * Base64 and returns its 8-byte key id and 32-byte Ed25519 key. verify then checks a signature
 * file against that key in three steps. The algorithm tag chooses the data or its BLAKE2b digest,
 * the key ids must match, and a global signature over the signature and trusted comment must hold.
 * Malformed or mismatched input is a refusal; only a libsodium start failure is a failure. Both
 * functions call init_sodium first.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace nimbrel::shell::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Three bytes per four characters plus slack is enough for any input; `length` gives the real
    // size afterwards.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // The end check rejects text with characters after the Base64, which libsodium would otherwise
    // stop at silently.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The file's lines without their line ends ("\r\n" or "\n"); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Example: "a\r\nb\n" gives "a" and "b". After the last newline the text is empty, so no
    // trailing empty line is pushed.
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool init_sodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view file_base64) {
    if (!init_sodium()) return failure("加密组件无法启动");
    if (file_base64.empty()) return refusal("更新公钥为空");
    auto file = base64_decode(file_base64);
    if (!file) return refusal("更新公钥不是 Base64 编码");
    auto lines = lines_of({reinterpret_cast<const char*>(file->data()), file->size()});
    // A public key file is exactly an untrusted comment line followed by the key line.
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return refusal("更新公钥不是 minisign 公钥文件");
    auto raw = base64_decode(lines[1]);
    // 42 bytes: a 2-byte "Ed" algorithm tag, an 8-byte key id and the 32-byte key.
    if (!raw || raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return refusal("更新公钥格式错误");
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
    if (!init_sodium()) return failure("加密组件无法启动");
    auto lines = lines_of(signature_file);
    // Lines: untrusted comment, signature, trusted comment, global signature; any further lines
    // are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return refusal("签名文件格式错误");
    auto sig = base64_decode(lines[1]);
    // 2-byte algorithm tag, 8-byte key id, then the 64-byte Ed25519 signature.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
        return refusal("签名行格式错误");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return refusal("签名的全局签名格式错误");

    bool prehashed;
    // "ED" signs a 64-byte generic hash of the data rather than the data itself.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D') prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') prehashed = false;
    else return refusal("不支持此签名算法");
    // Compares the key id in the signature, bytes 2 to 9, with the public key's id before any
    // cryptographic check.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return refusal("更新包由其他密钥签名");

    const unsigned char* signature = sig->data() + 10;
    int bad;
    if (prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        bad = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
    } else {
        bad = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                          key.key.data());
    }
    if (bad) return refusal("签名与更新包内容不符");

    // The trusted comment is signed together with the signature, so it can't be edited.
    std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // without its prefix.
    std::vector<unsigned char> signed_part(signature, signature + crypto_sign_BYTES);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
        return refusal("签名的可信注释与签名不符");
    return std::string(comment);
}

}  // namespace nimbrel::shell::minisign
