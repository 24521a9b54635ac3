#include "pipeline/png_chunks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/held_file.hpp"
#include "platform/held_folder.hpp"

namespace nimbrel {

namespace {

constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view XMP_KEYWORD("XML:com.adobe.xmp\0", 18);
// A chunk's length field may not exceed 2^31 - 1.
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7fffffffu;
constexpr std::uint64_t CHUNK_OVERHEAD = 12;  // length, type and CRC
constexpr std::size_t COPY_BLOCK = 1u << 20;

// One whole chunk of the file: length, type, data and CRC.
struct Chunk {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// What moves where: the XMP chunks after acTL, in order, go to `after_ihdr`.
struct Plan {
    std::uint64_t after_ihdr = 0;
    std::vector<Chunk> xmp;
};

// The file ended sooner than its chunks said while it was being changed.
platform::Error cut_short() { return platform::os_error(platform::os_error_code(platform::ErrorKind::other)); }

Error chunk_failure(const platform::Error& error) { return Error::failed("调整 PNG 数据块顺序失败: " + error.message); }

std::uint32_t big_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool letters(std::string_view type) {
    return std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Exactly `length` bytes at `offset`, or none when the file ends sooner.
std::expected<std::optional<std::string>, platform::Error> read_exactly(const platform::HeldFile& file,
                                                                        std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    auto got = file.read_at(offset, bytes);
    if (!got) return std::unexpected(got.error());
    if (*got != length) return std::nullopt;
    return bytes;
}

// Walks the chunks up to IEND. No plan when nothing is to move, or when anything doesn't read
// as a PNG's chunks: the file is then left as ExifTool wrote it.
std::expected<std::optional<Plan>, platform::Error> plan_for(const platform::HeldFile& file) {
    auto signature = read_exactly(file, 0, PNG_SIGNATURE.size());
    if (!signature) return std::unexpected(signature.error());
    if (!*signature || **signature != PNG_SIGNATURE) return std::nullopt;

    Plan plan;
    bool animated = false;
    std::uint64_t offset = PNG_SIGNATURE.size();
    for (bool first = true;; first = false) {
        if (file.size() - offset < CHUNK_OVERHEAD) return std::nullopt;
        auto head = read_exactly(file, offset, 8);
        if (!head) return std::unexpected(head.error());
        if (!*head) return std::nullopt;
        const std::uint32_t length = big_endian(**head);
        const std::string_view type = std::string_view(**head).substr(4);
        if (length > MAX_CHUNK_LENGTH || !letters(type) || file.size() - offset - CHUNK_OVERHEAD < length)
            return std::nullopt;
        const Chunk chunk{.offset = offset, .size = CHUNK_OVERHEAD + length};
        if (first) {
            if (type != "IHDR") return std::nullopt;
            plan.after_ihdr = offset + chunk.size;
        } else if (type == "acTL") {
            animated = true;
        } else if (type == "IDAT" && !animated) {
            return std::nullopt;  // a still image: acTL comes before the first IDAT or not at all
        } else if (type == "iTXt" && animated && length >= XMP_KEYWORD.size()) {
            auto keyword = read_exactly(file, offset + 8, XMP_KEYWORD.size());
            if (!keyword) return std::unexpected(keyword.error());
            if (*keyword && **keyword == XMP_KEYWORD) plan.xmp.push_back(chunk);
        } else if (type == "IEND") {
            break;
        }
        offset += chunk.size;
    }
    if (plan.xmp.empty()) return std::nullopt;
    return plan;
}

// Copies [from, to) of the file `shift` bytes further on, last block first, so no byte is
// overwritten before it was read.
std::expected<void, platform::Error> shift_right(const platform::HeldFile& file, std::uint64_t from,
                                                 std::uint64_t to, std::uint64_t shift, std::string& buffer) {
    std::uint64_t end = to;
    while (end > from) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(COPY_BLOCK, end - from));
        end -= n;
        buffer.resize(n);
        auto got = file.read_at(end, buffer);
        if (!got) return std::unexpected(got.error());
        if (*got != n) return std::unexpected(cut_short());
        if (auto wrote = file.write_at(end + shift, buffer); !wrote) return wrote;
    }
    return {};
}

// Everything from IHDR's end to the last XMP chunk's end is rewritten: the XMP chunks first,
// then the other chunks of that stretch in their order. Walking the stretch from its end, each
// run of other chunks moves on by the size of the XMP chunks that followed it.
std::expected<void, platform::Error> apply(const platform::HeldFile& file, const Plan& plan) {
    std::string moved;
    for (const Chunk& chunk : plan.xmp) {
        std::string bytes(static_cast<std::size_t>(chunk.size), '\0');
        auto got = file.read_at(chunk.offset, bytes);
        if (!got) return std::unexpected(got.error());
        if (*got != bytes.size()) return std::unexpected(cut_short());
        moved += bytes;
    }
    std::string buffer;
    std::uint64_t shift = 0;
    for (auto chunk = plan.xmp.rbegin(); chunk != plan.xmp.rend(); ++chunk) {
        shift += chunk->size;
        // The run of other chunks between the XMP chunk before this one (or IHDR) and this one.
        const auto before = std::next(chunk);
        const std::uint64_t start = before == plan.xmp.rend() ? plan.after_ihdr : before->offset + before->size;
        if (auto shifted = shift_right(file, start, chunk->offset, shift, buffer); !shifted) return shifted;
    }
    return file.write_at(plan.after_ihdr, moved);
}

}  // namespace

Result<ChunkOrder> put_xmp_before_animation(const platform::HeldFolder& folder,
                                            std::string_view name) {
    // Looked at first, opened for writing only when a chunk moves.
    auto file = platform::HeldFile::open(folder, name, platform::HeldFile::Access::read);
    if (!file) return std::unexpected(chunk_failure(file.error()));
    auto plan = plan_for(*file);
    if (!plan) return std::unexpected(chunk_failure(plan.error()));
    if (!*plan) return ChunkOrder::kept;
    file = platform::HeldFile{};  // Windows shares the file with readers only: let go before reopening
    file = platform::HeldFile::open(folder, name, platform::HeldFile::Access::read_write);
    if (!file) return std::unexpected(chunk_failure(file.error()));
    if (auto applied = apply(*file, **plan); !applied) return std::unexpected(chunk_failure(applied.error()));
    return ChunkOrder::moved;
}

}  // namespace nimbrel
