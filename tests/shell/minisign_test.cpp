// Signatures are made at test time with Debian's minisign, so the verifier is checked against
// the real tool's files, not against our own idea of them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "shell/minisign.hpp"
#include "support/base64.hpp"
#include "support/support.hpp"

namespace nimbrel::shell::minisign {
namespace {

using test::base64;
using test::read_bytes;
using test::run_tool;
using test::TempDir;
using test::write_bytes;

// A key pair made by the minisign tool in the test's directory, and the path of the secret key
// that signs with it.
struct KeyPair {
    std::string public_file;  // Base64 of the public-key file, as the build holds it
    std::string secret_path;
};

KeyPair make_keys(const TempDir& dir, std::string_view name) {
    std::string pub = dir.file(std::string(name) + ".pub"), sec = dir.file(std::string(name) + ".key");
    // -W makes the secret key without a password, so the tool asks for nothing while it runs.
    run_tool("/usr/bin/minisign", {"-G", "-W", "-p", pub, "-s", sec});
    return {base64(read_bytes(pub)), sec};
}

// Writes data as the file "package", signs it with the trusted comment "release 0.4.0" and returns
// the signature file's text.
std::string sign(const TempDir& dir, const KeyPair& keys, const std::string& data, bool legacy) {
    std::string file = dir.file("package"), sig = dir.file("package.minisig");
    write_bytes(file, data);
    // The old signature is removed first, so the text read back can only come from this run.
    std::filesystem::remove(sig);
    std::vector<std::string> args = {"-S", "-s", keys.secret_path, "-m", file, "-x", sig, "-t", "release 0.4.0"};
    // -l goes right after -S and asks for the legacy signature instead of the prehashed one.
    if (legacy) args.insert(args.begin() + 1, "-l");
    run_tool("/usr/bin/minisign", args);
    return read_bytes(sig);
}

// Decodes standard Base64 with libsodium and cuts the result to the decoded length. A decoding
// failure counts as a test failure.
std::string unbase64(std::string_view text) {
    // Decoded Base64 is never longer than its text, so the text's length is enough room.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(length);
    return out;
}

// The file with its line `index` (Base64) decoded, changed by `edit` and encoded again.
std::string edit_line(const std::string& file, int index, const std::function<void(std::string&)>& edit) {
    std::size_t start = 0;
    // Each pass moves start past the next newline. For index 1 in a signature file, start lands on
    // the first byte of the signature line.
    for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    std::size_t end = file.find('\n', start);
    // Only the text up to the line's newline is decoded, so the line is expected to end in one.
    std::string bytes = unbase64(file.substr(start, end - start));
    edit(bytes);
    // The re-encoded line takes the old line's place, and the newlines and other lines around it
    // stay as they were.
    return file.substr(0, start) + base64(bytes) + file.substr(end);
}

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing `from` is reported by the expectation above and the text comes back unchanged, so
    // the case built on it fails at its own check.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Each case verifies a signature file against data with the key "ours". A good case must give back
// the trusted comment, and a bad one must fail with a message that contains the case's text.
TEST(Minisign, SignaturesOfTheRealToolAsATable) {
    TempDir dir;
    KeyPair keys = make_keys(dir, "ours"), other = make_keys(dir, "other");
    auto key = decode_public_key(keys.public_file);
    ASSERT_TRUE(key) << key.error();
    // 18 bytes of text and 4096 bytes of 0x7f give a package of 4114 bytes.
    const std::string package = "new program bytes\n" + std::string(4096, '\x7f');
    const std::string prehashed = sign(dir, keys, package, false);
    const std::string legacy = sign(dir, keys, package, true);
    const std::string by_other = sign(dir, other, package, false);
    // Reads the first two bytes of the decoded signature line, which name the algorithm. edit_line
    // is used here only to look, and its result is dropped.
    auto algorithm = [](const std::string& file) {
        std::string bytes;
        edit_line(file, 1, [&](std::string& b) { bytes = b.substr(0, 2); });
        return bytes;
    };
    ASSERT_EQ(algorithm(prehashed), "ED");
    ASSERT_EQ(algorithm(legacy), "Ed");

    std::string one_byte_changed = package;
    // Byte 100 falls in the run of 0x7f, which becomes 0x7e.
    one_byte_changed[100] ^= 1;
    // The second line of the file, the Base64 signature, without its newline.
    auto sig_line = [](const std::string& file) {
        auto a = file.find('\n') + 1;
        return file.substr(a, file.find('\n', a) - a);
    };

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        const char* error;  // nullptr: accepted
    };
    // Error texts are matched as parts of the message, so each one only has to hold the words that
    // tell the cause apart.
    const Case cases[] = {
        {"good ED", prehashed, package, nullptr},
        {"good legacy Ed", legacy, package, nullptr},
        // minisign -V reads four lines and ignores what follows them.
        {"a trailing blank line", prehashed + "\n", package, nullptr},
        {"trailing blank lines with CRLF", prehashed + "\r\n\r\n", package, nullptr},
        {"a line after the four", prehashed + "anything\n", package, nullptr},
        {"one byte changed, ED", prehashed, one_byte_changed, "签名与更新包内容不符"},
        {"one byte changed, legacy", legacy, one_byte_changed, "签名与更新包内容不符"},
        {"another key", by_other, package, "更新包由其他密钥签名"},
        {"edited trusted comment", replaced(prehashed, "release 0.4.0", "release 9.9.9"), package, "签名的可信注释与签名不符"},
        {"truncated file", prehashed.substr(0, prehashed.size() / 2), package, "格式错误"},
        {"truncated signature line", replaced(prehashed, sig_line(prehashed), sig_line(prehashed).substr(0, 40)),
         package, "格式错误"},
        {"not Base64", replaced(prehashed, sig_line(prehashed).substr(0, 4), "R*Q!"), package, "格式错误"},
        {"unknown algorithm", edit_line(prehashed, 1, [](std::string& b) { b[1] = 'X'; }), package, "不支持此签名算法"},
        {"signature of another length", edit_line(prehashed, 1, [](std::string& b) { b.pop_back(); }), package,
         "格式错误"},
        {"no untrusted comment prefix", replaced(prehashed, "untrusted comment: ", "comment: "), package, "格式错误"},
        {"no trusted comment prefix", replaced(prehashed, "trusted comment: release", "note: release"), package,
         "格式错误"},
        {"empty", "", package, "格式错误"},
    };
    for (const auto& c : cases) {
        auto result = verify(*key, c.signature, c.data);
        if (!c.error) {
            // value_or shows the failure's message in place of the comment, so a good case that
            // fails prints why.
            EXPECT_EQ(result.value_or(result.error().message), "release 0.4.0") << c.name;
        } else {
            // The assert stops the case before error() is read from a result that holds a value.
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error();
        }
    }
}

// Public-key texts that must not decode. The last check shows that the unedited key from the same
// run decodes, so each refusal comes from its edit.
TEST(Minisign, MalformedPublicKeysFail) {
    TempDir dir;
    KeyPair keys = make_keys(dir, "ours");
    std::string file = read_bytes(dir.file("ours.pub"));
    // The file from its second line on: the key line without the comment line above it.
    auto key_line = file.substr(file.find('\n') + 1);
    // Empty text, text that is not Base64, a one-line file, the file cut 10 bytes short, the key
    // line alone, the key line with its second decoded byte set to D, and the key line one byte
    // longer.
    for (const std::string& bad : {std::string(), std::string("not base64!"), base64("just one line\n"),
                                   base64(file.substr(0, file.size() - 10)), base64(key_line),
                                   base64(edit_line(file, 1, [](std::string& b) { b[1] = 'D'; })),
                                   base64(edit_line(file, 1, [](std::string& b) { b += 'x'; }))}) {
        EXPECT_FALSE(decode_public_key(bad)) << bad;
    }
    EXPECT_TRUE(decode_public_key(keys.public_file));
}

}  // namespace
}  // namespace nimbrel::shell::minisign
