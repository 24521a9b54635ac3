#pragma once
// Serving the embedded page: path fallbacks, content types and the policy header of HTML answers.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/assets.hpp"

namespace nimbrel::shell {

struct ServedFile {
    std::string name;                  // the file actually served, leading "/"
    std::string content_type;
    std::string body;                  // decompressed bytes
    std::optional<std::string> policy; // Content-Security-Policy, HTML answers only
};

// Answers a request path of the app origin from the table: the path itself, then with ".html",
// then with "/index.html", then "index.html". Nothing when none exists or a file is corrupt.
std::optional<ServedFile> serve_asset(std::string_view request_path, std::span<const settings::Asset> table,
                                      std::string_view policy, std::span<const std::string_view> script_digests);

// The asset with exactly this key, decompressed.
std::optional<std::string> decompress_asset(const settings::Asset& asset);

std::string_view content_type_for(std::string_view name);

// `policy` with a script-src that starts with 'self' and lists every script digest.
std::string html_policy(std::string_view policy, std::span<const std::string_view> script_digests);

// `policy` with `source` last in its connect-src (made when missing). A page of the development
// server calls the command endpoint on the app's origin, which its 'self' doesn't cover.
std::string with_connect_source(std::string_view policy, std::string_view source);

}  // namespace nimbrel::shell
