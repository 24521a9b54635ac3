#pragma once
// One file of a held folder (fs.hpp's HeldFolder), opened through the folder's handle to be read
// and changed in place: the entry itself, never a link, never a name outside the folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"

namespace nimbrel::platform {

// Move-only with an empty state; the destructor closes the file. Reads and writes take their
// offset, so the file keeps no position of its own.
class HeldFile {
public:
    // Some shares (GVfs's, through gvfsd-fuse) refuse a file opened for writing too: a file only
    // looked at is opened for reading alone.
    enum class Access { read, read_write };

    HeldFile() = default;
    // Opens the regular file `name` of `folder`. Fails with `replaced` when the entry is anything
    // else (a link above all, which is never followed).
    static std::expected<HeldFile, Error> open(const HeldFolder& folder, std::string_view name, Access access);

    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    std::uint64_t size() const { return size_; }
    // Fills `into` from `offset`; fewer bytes only where the file ends.
    std::expected<std::size_t, Error> read_at(std::uint64_t offset, std::span<char> into) const;
    // Writes all of `bytes` at `offset`. The fault seam sees it as "write_file" with the entry's path.
    std::expected<void, Error> write_at(std::uint64_t offset, std::string_view bytes) const;

private:
    std::string path_;
    std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows; -1 for none
    std::uint64_t size_ = 0;
};

}  // namespace nimbrel::platform
