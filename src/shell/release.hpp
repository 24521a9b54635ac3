#pragma once
// The update server's answer and the rules applied to it before anything is downloaded:
// a semantic version (version.hpp), and which addresses may be fetched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace nimbrel::shell {

struct Release {
    std::string version;
    std::string notes;                 // empty when the server gives none
    std::string date;                  // as the server writes it; empty when absent
    std::string package_url;
    std::optional<std::uint64_t> size; // bytes, when the server gives it
    std::string signature;             // the whole minisign signature file
    nlohmann::json raw;                // the answer as read (within the nesting bound)
};

// 204: no release (nothing). 200: the JSON release. Any other status, or a body that isn't the
// expected JSON, is an error.
Result<std::optional<Release>> parse_release_answer(long status, std::string_view body);

// The version without the "v" a server may write before it: the page puts its own "v" in front.
std::string_view plain_version(std::string_view version);

// The trusted comment a package of `version` (as the server announces it) must be signed with:
// "nimbrel {version}".
std::string signed_release_comment(std::string_view version);

// The endpoint with "{{target}}" and "{{arch}}" filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch);

// Whether the updater may fetch `url`: HTTPS, or plain HTTP to a loopback host when
// `loopback_http` is allowed (development builds, whose update server runs on this machine).
bool url_allowed(std::string_view url, bool loopback_http);

// Whether `url` is plain HTTP to 127.0.0.1, localhost or [::1].
bool is_loopback_http(std::string_view url);

}  // namespace nimbrel::shell
