// The XMP chunk of an animated PNG put before its animation, on files made of chunks here: each
// chunk carries a CRC of its own made-up bytes, so a chunk that moves whole shows it.
#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline/png_chunks.hpp"
#include "platform/fault.hpp"
#include "platform/held_folder.hpp"
#include "support/fault_scope.hpp"
#include "support/support.hpp"

namespace nimbrel::test {
namespace {

// Builds one chunk in PNG layout: a four-byte big-endian length, the type, the data, then four CRC
// bytes counted up from crc rather than computed. For example, 13 data bytes with crc 'h' give
// length bytes 00 00 00 0D and CRC bytes "hijk". Since each chunk gets its own letter, its tail
// shows which chunk it is wherever it ends up.
std::string chunk(std::string_view type, std::string_view data, char crc = 'c') {
    std::string bytes;
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
    bytes += type;
    bytes += data;
    bytes += std::string{crc, static_cast<char>(crc + 1), static_cast<char>(crc + 2), static_cast<char>(crc + 3)};
    return bytes;
}

// The standard eight-byte PNG signature, which every case except the JPEG and the empty file
// begins with.
const std::string SIG("\x89PNG\r\n\x1a\n", 8);
// Data sizes follow the PNG chunk layouts: 13 bytes for IHDR, 9 for pHYs, 8 for acTL and 26 for
// fcTL. The two fcTL chunks differ in fill and CRC letter, so a swap between them would show.
const std::string IHDR = chunk("IHDR", std::string(13, '\x01'), 'h');
const std::string PHYS = chunk("pHYs", std::string(9, '\x02'), 'p');
const std::string ACTL = chunk("acTL", std::string(8, '\x03'), 'a');
const std::string FCTL0 = chunk("fcTL", std::string(26, '\x04'), 'f');
const std::string FCTL1 = chunk("fcTL", std::string(26, '\x05'), 'g');
const std::string IDAT = chunk("IDAT", "first frame", 'i');
const std::string FDAT = chunk("fdAT", "second frame", 'd');
// Larger than one block the move copies at a time, and not a multiple of it.
const std::string BIG_FDAT = chunk("fdAT", std::string((3u << 20) + 5, '\x06'), 'D');
// The explicit lengths keep the embedded zero bytes, where a plain C string would stop. For XMP,
// 17 keyword characters, 5 zeros and a 12-byte packet give 34. XMP2 and COMMENT count the same
// way, to 31 and 17. COMMENT is an iTXt chunk with another keyword, so it must not be taken for
// XMP.
const std::string XMP = chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta/>", 34), 'x');
const std::string XMP2 = chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0<second/>", 31), 'y');
const std::string COMMENT = chunk("iTXt", std::string("Comment\0\0\0\0\0hello", 17), 'm');
const std::string IEND = chunk("IEND", "", 'e');

// Joins byte strings in order, so each case reads as its sequence of chunks.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string bytes;
    for (auto part : parts) bytes += part;
    return bytes;
}

// A case with an after expects every XMP chunk, in its own order, directly behind IHDR, with the
// other chunks keeping their order. An empty after expects the result kept and the bytes
// unchanged. That covers files already in order, still images, non-XMP iTXt and every malformed
// layout.
TEST(PngChunks, XmpAfterAnimationControlMovesRightAfterHeader) {
    struct Case {
        const char* label;
        std::string before;
        std::string after;  // empty: the file stays as it is
    } cases[] = {
        {"where ExifTool puts it: between the first fcTL and IDAT",
         cat({SIG, IHDR, ACTL, FCTL0, XMP, IDAT, FCTL1, FDAT, IEND}),
         cat({SIG, IHDR, XMP, ACTL, FCTL0, IDAT, FCTL1, FDAT, IEND})},
        {"other chunks before acTL keep their order behind it", cat({SIG, IHDR, PHYS, ACTL, FCTL0, XMP, IDAT, IEND}),
         cat({SIG, IHDR, XMP, PHYS, ACTL, FCTL0, IDAT, IEND})},
        {"after frames larger than a copy block", cat({SIG, IHDR, ACTL, FCTL0, IDAT, FCTL1, BIG_FDAT, XMP, IEND}),
         cat({SIG, IHDR, XMP, ACTL, FCTL0, IDAT, FCTL1, BIG_FDAT, IEND})},
        {"two XMP chunks keep theirs", cat({SIG, IHDR, ACTL, XMP, FCTL0, XMP2, IDAT, IEND}),
         cat({SIG, IHDR, XMP, XMP2, ACTL, FCTL0, IDAT, IEND})},
        {"bytes after IEND stay last", cat({SIG, IHDR, ACTL, FCTL0, XMP, IDAT, IEND, "trailing"}),
         cat({SIG, IHDR, XMP, ACTL, FCTL0, IDAT, IEND, "trailing"})},

        {"already right after IHDR", cat({SIG, IHDR, XMP, ACTL, FCTL0, IDAT, IEND}), ""},
        {"before acTL, behind another chunk", cat({SIG, IHDR, PHYS, XMP, ACTL, FCTL0, IDAT, IEND}), ""},
        {"a still PNG", cat({SIG, IHDR, IDAT, XMP, IEND}), ""},
        {"an iTXt chunk that isn't XMP", cat({SIG, IHDR, ACTL, FCTL0, COMMENT, IDAT, IEND}), ""},
        {"not a PNG", "\xff\xd8\xff\xe0 a JPEG", ""},
        {"empty", "", ""},
        {"the signature alone", SIG, ""},
        {"cut inside a chunk", cat({SIG, IHDR, ACTL, FCTL0, XMP, IDAT.substr(0, 10)}), ""},
        {"no IEND", cat({SIG, IHDR, ACTL, FCTL0, XMP, IDAT}), ""},
        {"a length beyond any chunk's", cat({SIG, IHDR, ACTL, FCTL0, XMP, std::string("\xff\xff\xff\xffIDAT", 8), IEND}),
         ""},
        {"a length past the end", cat({SIG, IHDR, ACTL, FCTL0, XMP, std::string("\x00\x00\x10\x00IDAT", 8), IEND}), ""},
        {"a type that isn't letters", cat({SIG, IHDR, ACTL, FCTL0, XMP, chunk("1DAT", "x"), IEND}), ""},
        {"IHDR not first", cat({SIG, ACTL, IHDR, FCTL0, XMP, IDAT, IEND}), ""},
    };
    TempDir dir;
    auto folder = platform::HeldFolder::open(path_text(dir.path()));
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases reuse one file name, and each write replaces the previous case's result.
        write_bytes(dir.file("marked.png"), c.before);
        auto order = put_xmp_before_animation(*folder, "marked.png");
        ASSERT_TRUE(order) << order.error();
        EXPECT_EQ(*order, c.after.empty() ? ChunkOrder::kept : ChunkOrder::moved);
        // Compared by size first: a 3 MiB mismatch printed whole helps nobody.
        const std::string now = read_bytes(dir.file("marked.png"));
        // For a kept file, the expected bytes are the input itself.
        const std::string& want = c.after.empty() ? c.before : c.after;
        ASSERT_EQ(now.size(), want.size());
        EXPECT_TRUE(now == want);
    }
}

TEST(PngChunks, AFileThatCantBeChangedFailsSayingWhy) {
    TempDir dir;
    auto folder = platform::HeldFolder::open(path_text(dir.path()));
    ASSERT_TRUE(folder);
    const std::string apng = cat({SIG, IHDR, ACTL, FCTL0, XMP, IDAT, IEND});

    // A name with no file behind it fails with the fixed prefix and the system's not-found text,
    // rather than reporting kept.
    auto missing = put_xmp_before_animation(*folder, "gone.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "调整 PNG 数据块顺序失败: " + os_text(platform::ErrorKind::not_found));

    write_bytes(dir.file("marked.png"), apng);
    // Every write_file is refused as out of space, and the failure reaches the caller with the
    // same prefix.
    FaultScope faults([](std::string_view operation, const std::string&) -> std::optional<int> {
        if (operation == "write_file") return os_code(platform::ErrorKind::no_space);
        return std::nullopt;
    });
    auto full = put_xmp_before_animation(*folder, "marked.png");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "调整 PNG 数据块顺序失败: " + os_text(platform::ErrorKind::no_space));
}

TEST(PngChunks, ALinkAtTheNameIsNotFollowed) {
    NIMBREL_POSIX_ONLY("a symbolic link");
    TempDir dir;
    auto folder = platform::HeldFolder::open(path_text(dir.path()));
    ASSERT_TRUE(folder);
    const std::string apng = cat({SIG, IHDR, ACTL, FCTL0, XMP, IDAT, IEND});
    write_bytes(dir.file("elsewhere.png"), apng);
    // marked.png is a symbolic link to another file in the same folder. The call must fail, and
    // the link's target must keep the bytes written to it.
    std::filesystem::create_symlink(dir.path() / "elsewhere.png", dir.path() / "marked.png");
    auto order = put_xmp_before_animation(*folder, "marked.png");
    ASSERT_FALSE(order);
    EXPECT_TRUE(order.error().message.starts_with("调整 PNG 数据块顺序失败: ")) << order.error().message;
    EXPECT_EQ(read_bytes(dir.file("elsewhere.png")), apng);
}

}  // namespace
}  // namespace nimbrel::test
