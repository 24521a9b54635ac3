/*
 * Checks the settings built into the program: the application context's identity, window sizes,
 * window icon, content policy and updater settings, the origins taken from server addresses, and
 * the permission names the capability grants. The icon tests read the bundle's icon files from the
 * source tree. They check the files' headers with small readers for little- and big-endian
 * integers and for a PNG's header chunk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "settings/settings.hpp"

namespace nimbrel::settings {
namespace {

TEST(BuiltInSettings, WindowIdentityAndPolicy) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->identity.product_name, "QorinToolbox");
    EXPECT_EQ(ctx->identity.version, "0.3.0");
    EXPECT_EQ(ctx->identity.identifier, "com.qorin.toolbox");
    EXPECT_EQ(ctx->window.label, "main");
    EXPECT_EQ(ctx->window.title, "澜禾工具箱");
    EXPECT_EQ(std::pair(ctx->window.width, ctx->window.height), std::pair(1120, 780));
    EXPECT_EQ(std::pair(ctx->window.min_width, ctx->window.min_height), std::pair(920, 640));
    // 4096 bytes of RGBA are 1024 pixels at four bytes each.
    EXPECT_EQ(ctx->icons.window_rgba.size(), 4096u);
    // Both servers of this build's settings, by origin.
    EXPECT_EQ(ctx->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' " +
                            origin_of(NIMBREL_TEST_LOGIN_API_BASE).value_or("?") + " " +
                            origin_of(NIMBREL_TEST_UPDATE_ORIGIN).value_or("?") + "; img-src 'self' data:");
    // The origins come from the test build's server addresses. A value_or of "?" makes a missing
    // origin fail the comparison, where reading an empty optional would not.
    EXPECT_FALSE(ctx->updater.public_key.empty());
    // The placeholders stay unfilled in the built context.
    EXPECT_TRUE(ctx->updater.endpoint.ends_with("?type=qorin_toolbox&target={{target}}&arch={{arch}}"));
    EXPECT_EQ(ctx->updater.install_mode, "passive");
}

TEST(BuiltInSettings, DevelopmentPolicyAddsTheServerAfterSelf) {
    // The development server's ws and http origins come right after 'self' in connect-src, ahead
    // of the login and update origins.
    EXPECT_EQ(development_policy("https://login.example.com", "https://update.example.com", "127.0.0.1:1420"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ws://127.0.0.1:1420 "
              "http://127.0.0.1:1420 https://login.example.com https://update.example.com; img-src 'self' data:");
    // This build is no development-window build: it has no such settings to use.
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx);
    // A context built without development settings reports development as false.
    EXPECT_FALSE(ctx->development);
}

TEST(BuiltInSettings, OriginsOfServerAddresses) {
    // The origin keeps the scheme, the host in lower case and the port. It drops the path and the
    // query.
    EXPECT_EQ(origin_of("https://Login.Example.com/api/v1?x=1"), "https://login.example.com");
    EXPECT_EQ(origin_of("http://127.0.0.1:18731"), "http://127.0.0.1:18731");
    // Text with no scheme, with an empty host or with user info before the host yields no origin.
    EXPECT_FALSE(origin_of("login.example.com"));
    EXPECT_FALSE(origin_of("https:///path"));
    EXPECT_FALSE(origin_of("https://user@host/"));
}

TEST(Permissions, GrantsTheDefaultSetsOnly) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx);
    // Every command of the default sets must be granted.
    for (auto granted : {"dialog:open", "dialog:message", "dialog:confirm", "process:restart", "process:exit",
                         "updater:check", "updater:download_and_install", "event:listen", "window:inner_size"})
        EXPECT_TRUE(permitted(ctx->capability, granted)) << granted;
    // Names are matched whole: a bare prefix, a trailing space, a different letter case or an
    // empty name are all refused.
    for (auto refused : {"window:close", "window:set_title", "window:set_size", "window:set_position", "shell:open",
                         "fs:read_file", "dialog:", "dialog:open ", "Dialog:open", ""})
        EXPECT_FALSE(permitted(ctx->capability, refused)) << refused;
}

// Reads a file from the directory above the test sources. A file that is missing gives an empty
// string, which the header checks then refuse.
std::string icon_file(std::string_view name) {
    std::ifstream in(std::string(NIMBREL_TEST_SOURCE_DIR) + "/../" + std::string(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    // Starts from the highest byte and shifts each lower one in. Bytes 06 00 read as a two-byte
    // value give 6.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    // Most significant byte first. Bytes 00 00 01 00 give 256.
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The eight bytes every PNG file starts with.
constexpr std::string_view png_magic = "\x89PNG\r\n\x1a\n";

// A PNG's width, height, bit depth and colour type, from its header chunk.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0;
    bool operator==(const PngHeader&) const = default;
};
std::optional<PngHeader> png_header(std::string_view png) {
    // IHDR must be the first chunk: its type is at 12, the width at 16, the height at 20, the bit
    // depth at 24 and the colour type at 25. 29 bytes cover the signature and the chunk's length,
    // type and 13 data bytes.
    if (png.size() < 29 || !png.starts_with(png_magic) || png.substr(12, 4) != "IHDR") return std::nullopt;
    return PngHeader{be32(png, 16), be32(png, 20), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

TEST(BundleIcons, PngFilesAreRgbaOfTheirSize) {
    // A depth of 8 with colour type 6 is 8-bit RGBA in PNG terms. The @2x file must be 256 pixels.
    for (auto [name, size] : std::vector<std::pair<std::string_view, std::uint32_t>>{
             {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}})
        EXPECT_EQ(png_header(icon_file(name)), (PngHeader{size, size, 8, 6})) << name;
}

// The executable's icon: 32, 16, 24, 48, 64 and 256 pixels in that order, each entry a 32-bit
// PNG of its size.
TEST(BundleIcons, IcoEntriesAreRgbaPngsInTheirOrder) {
    std::string ico = icon_file("icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    // The ICO header: a reserved zero, type 1, then the number of directory entries.
    ASSERT_EQ(le(ico, 0, 2), 0u);
    ASSERT_EQ(le(ico, 2, 2), 1u);  // an icon, not a cursor
    ASSERT_EQ(le(ico, 4, 2), 6u);
    // The six 16-byte directory entries must fit after the 6-byte header.
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < 6; ++i) {
        // Each entry holds the width at 0, the bits per pixel at 6, the data size at 8 and the
        // data offset at 12.
        std::size_t entry = 6 + 16 * i;
        // A stored width of 0 stands for 256, since one byte cannot hold 256.
        std::uint32_t width = le(ico, entry, 1) == 0 ? 256 : le(ico, entry, 1);
        std::uint32_t bytes = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
        sizes.push_back(width);
        EXPECT_EQ(le(ico, entry + 6, 2), 32u) << width;  // bits per pixel
        // The sum is taken in 64 bits, so a large offset plus size cannot wrap around and pass the
        // check.
        ASSERT_LE(std::uint64_t(offset) + bytes, ico.size()) << width;
        std::string_view data = std::string_view(ico).substr(offset, bytes);
        EXPECT_EQ(png_header(data), (PngHeader{width, width, 8, 6})) << width << " px entry is not an RGBA PNG";
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 16, 24, 48, 64, 256}));
}

// The bundle's icon set is an ICNS file: its header's length is the file's, its elements fill it
// exactly, with images and masks at 16, 32, 48 and 128 pixels and one at 256.
TEST(BundleIcons, IcnsIsAnIconSet) {
    std::string icns = icon_file("icons/icon.icns");
    ASSERT_GE(icns.size(), 8u);
    ASSERT_EQ(icns.substr(0, 4), "icns");
    // The header's big-endian length counts the whole file, its own 8 bytes included.
    ASSERT_EQ(be32(icns, 4), icns.size());
    std::map<std::string, std::uint32_t> elements;
    std::size_t at = 8;
    // Each element is a 4-byte type and a 4-byte big-endian length that counts those 8 bytes too.
    while (at + 8 <= icns.size()) {
        std::uint32_t length = be32(icns, at + 4);
        // A length under 8 is refused. A length of 0 would leave `at` where it was and loop
        // forever.
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, icns.size());
        elements[icns.substr(at, 4)] = length;
        at += length;
    }
    // `at` ends exactly at the file's size only if the elements fill the file with nothing left
    // over.
    EXPECT_EQ(at, icns.size());
    for (auto type : {"is32", "s8mk", "il32", "l8mk", "ih32", "h8mk", "it32", "t8mk", "ic08"})
        EXPECT_TRUE(elements.contains(type)) << type;
}

}  // namespace
}  // namespace nimbrel::settings
