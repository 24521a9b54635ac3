#pragma once
// The updater's HTTP client on libcurl: the system's certificates with peer and host checked, no
// proxy (whatever the environment says), redirects only to HTTPS, plain HTTP only to a loopback
// host when allowed. A connection that can't be made, or that stops sending, fails; a slow one
// that keeps sending is never cut off.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::shell {

struct HttpOptions {
    bool loopback_http = false;  // development builds: the update server runs on this machine
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;   // no byte for this long ends the transfer
};

struct HttpReceiver {
    // The answer's head has come: its status and length when known. False stops the transfer.
    std::function<bool(long status, std::optional<std::uint64_t> length)> started;
    // Bytes of the body. False stops the transfer.
    std::function<bool(std::string_view bytes)> data;
};

// Fetches `url`; gives the final status. Stopped by the receiver: the error is "stopped".
std::expected<long, std::string> http_get(const std::string& url, const HttpOptions& options, const HttpReceiver& receiver);

// Once per process, before any thread fetches.
bool http_init();

inline constexpr std::string_view http_stopped = "stopped";

}  // namespace nimbrel::shell
