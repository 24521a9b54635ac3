#pragma once
// The updater's HTTP client on libcurl: the system's certificates with peer and host checked, no
// proxy (whatever the environment says), redirects only to HTTPS, plain HTTP only to a loopback
// host when allowed. A connection that can't be made, or that sends nothing for a while, fails;
// a slow one that keeps sending, however slowly, is never cut off.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nimbrel::shell {

struct HttpOptions {
    bool loopback_http = false;  // development builds: the update server runs on this machine
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // Nothing received for this long ends the transfer; any byte starts the wait again.
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
};

struct HttpReceiver {
    // The answer's head has come: its status and length when known. False stops the transfer.
    std::function<bool(long status, std::optional<std::uint64_t> length)> started;
    // Bytes of the body. False stops the transfer.
    std::function<bool(std::string_view bytes)> data;
    // Called at least every http_tick while the transfer runs, also while nothing arrives.
    std::function<void()> tick;
};

inline constexpr std::chrono::milliseconds http_tick{10};

// How a fetch that ran ended: with the answer's final status, or stopped by a receiver, which
// knows why.
struct HttpEnd {
    enum class How { completed, stopped };
    How how;
    long status = 0;  // when completed
};

// Fetches `url`. The fetch's own failures are errors, the message saying why: refused, an address
// it may not fetch; failed, the fetch itself (connection, stall, protocol). What a receiver
// throws leaves the call, the transfer ended.
Result<HttpEnd> http_get(const std::string& url, const HttpOptions& options, const HttpReceiver& receiver);

// Once per process, before any thread fetches.
bool http_init();

}  // namespace nimbrel::shell
