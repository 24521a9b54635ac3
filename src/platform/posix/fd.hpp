#pragma once
// The one owner of a POSIX descriptor in the platform layer, and the calls made with one: an open
// retried when a signal interrupts it, and a write of every byte. What `win32/wide.hpp`'s
// `Handle` is for Windows. The fault seam stays with the callers, which ask it by their own
// operation's name.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace nimbrel::platform::posix {

// Closes the descriptor it owns when it goes; -1 is none. Move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over (to an owner that keeps it as a plain number, or to fdopendir).
    int release() noexcept;
    // Closes the one held, if any, and takes `fd`. The close's result is not looked at: where it
    // matters, close() says it.
    void reset(int fd = -1) noexcept;
    // Closes now, once (a failed close is never retried: the descriptor is gone either way). A
    // network file system may report a failed write only here.
    std::expected<void, Error> close() noexcept;

private:
    int fd_ = -1;
};

// open(2) and openat(2), always close-on-exec (a child started by another thread never inherits
// the descriptor), retried while a signal interrupts them.
std::expected<Fd, Error> open_path(const std::string& path, int flags, mode_t mode = 0);
std::expected<Fd, Error> open_at(int folder, const std::string& name, int flags, mode_t mode = 0);

// Both ends close-on-exec from birth, so a child started by another thread never inherits them.
struct Pipe {
    Fd read, write;
};
std::expected<Pipe, Error> make_pipe();

// A child started with the write end of `report` writes its errno there when its exec fails; a
// good exec closes it unread. Closes our write end and waits: that error number, or 0.
int exec_error(Pipe& report);

// Writes all of `bytes`, from the file position or, with `offset`, from there on (pwrite); a
// write interrupted by a signal goes on, one that writes nothing fails with EIO.
std::expected<void, Error> write_all(int fd, std::string_view bytes, std::optional<std::uint64_t> offset = {});

}  // namespace nimbrel::platform::posix
