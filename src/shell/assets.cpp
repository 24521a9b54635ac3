/*
 * Turns a request path of the app origin into a decompressed embedded file with its content type
 * and, for HTML answers, a Content-Security-Policy. serve_asset looks the path up in the asset
 * table under a fixed list of fallback keys, decompresses the match with Brotli and, when the
 * served key ends in ".html", rewrites the policy with html_policy so its script-src lists the
 * build's script digests. with_connect_source is a separate policy rewrite that shares the same
 * directive and word splitters.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace nimbrel::shell {

namespace {

const settings::Asset* find(std::span<const settings::Asset> table, std::string_view key) {
    auto it = std::ranges::find(table, key, &settings::Asset::path);
    return it == table.end() ? nullptr : &*it;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// Splits on ';', trims spaces at both ends of each part and drops empty parts, so "a; ;b;" gives
// "a" and "b". The views point into the caller's text, which must outlive the result.
std::vector<std::string_view> split_directives(std::string_view policy) {
    std::vector<std::string_view> out;
    while (!policy.empty()) {
        auto semi = policy.find(';');
        auto part = policy.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.push_back(part);
        if (semi == std::string_view::npos) break;
        policy.remove_prefix(semi + 1);
    }
    return out;
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto sp = s.find(' ');
        // A space at the front gives an empty word, which is skipped, so "a  b" gives just "a" and
        // "b".
        if (sp != 0) out.push_back(s.substr(0, sp));
        if (sp == std::string_view::npos) break;
        s.remove_prefix(sp + 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> decompress_asset(const settings::Asset& asset) {
    // The buffer has exactly the recorded size; decoding fails when more is needed, and a shorter
    // result is refused too.
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
    return out;
}

std::string_view content_type_for(std::string_view name) {
    struct Type { std::string_view ext, type; };
    static constexpr Type types[] = {
        {".html", "text/html"},          {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},            {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},           {".jpg", "image/jpeg"},      {".webp", "image/webp"},
        {".ico", "image/x-icon"},        {".woff2", "font/woff2"},    {".woff", "font/woff"},
        {".txt", "text/plain"},          {".wasm", "application/wasm"},
    };
    // Suffixes are tried in table order and compared case-sensitively, so "logo.PNG" gets the
    // octet-stream default.
    for (const auto& t : types)
        if (ends_with(name, t.ext)) return t.type;
    return "application/octet-stream";
}

std::string html_policy(std::string_view policy, std::span<const std::string_view> script_digests) {
    auto directives = split_directives(policy);
    std::string out;
    bool seen_script_src = false;
    auto add_script_src = [&](std::vector<std::string_view> sources) {
        // 'self' first, then the digests; each source once.
        std::vector<std::string_view> merged{"'self'"};
        for (auto s : sources)
            if (std::ranges::find(merged, s) == merged.end()) merged.push_back(s);
        for (auto d : script_digests)
            if (std::ranges::find(merged, d) == merged.end()) merged.push_back(d);
        std::string text = "script-src";
        for (auto s : merged) (text += ' ') += s;
        return text;
    };
    for (auto directive : directives) {
        auto words = split_words(directive);
        std::string text;
        if (!words.empty() && words[0] == "script-src") {
            if (seen_script_src) continue;  // a browser reads only the first one anyway
            seen_script_src = true;
            // With no digests the first script-src is kept verbatim; only later duplicates are
            // removed.
            text = script_digests.empty() ? std::string(directive)
                                          : add_script_src({words.begin() + 1, words.end()});
        } else {
            text = directive;
        }
        if (!out.empty()) out += "; ";
        out += text;
    }
    // A policy without script-src gains one at the end: "script-src 'self'" followed by the
    // digests.
    if (!seen_script_src && !script_digests.empty()) {
        if (!out.empty()) out += "; ";
        out += add_script_src({});
    }
    return out;
}

std::string with_connect_source(std::string_view policy, std::string_view source) {
    std::string out;
    bool added = false;
    std::vector<std::string_view> fallback;  // default-src's sources, what a missing connect-src means
    for (auto directive : split_directives(policy)) {
        if (!out.empty()) out += "; ";
        out += directive;
        auto words = split_words(directive);
        if (words.empty()) continue;
        // The last default-src seen supplies the fallback.
        if (words[0] == "default-src") fallback.assign(words.begin() + 1, words.end());
        // Only the first connect-src gets the source, and only when it isn't already listed; later
        // ones are copied unchanged.
        if (!added && words[0] == "connect-src") {
            if (std::ranges::find(words, source) == words.end()) (out += ' ') += source;
            added = true;
        }
    }
    // Copies default-src's sources except 'none': "default-src 'self'" with source S becomes
    // "default-src 'self'; connect-src 'self' S".
    if (!added) {
        if (!out.empty()) out += "; ";
        out += "connect-src";
        for (auto s : fallback)
            if (s != "'none'") (out += ' ') += s;
        (out += ' ') += source;
    }
    return out;
}

std::optional<ServedFile> serve_asset(std::string_view request_path, std::span<const settings::Asset> table,
                                      std::string_view policy, std::span<const std::string_view> script_digests) {
    std::string path(request_path.starts_with('/') ? request_path.substr(1) : request_path);
    if (path.empty()) path = "index.html";
    // For "/docs" the keys are "/docs", "/docs.html", "/docs/index.html", then "/index.html", so
    // any unknown path gets the main page. An empty path or "/" starts from "/index.html".
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        const auto* asset = find(table, key);
        if (!asset) continue;
        auto body = decompress_asset(*asset);
        // A corrupt match ends the search with nothing; later candidates are not tried.
        if (!body) return std::nullopt;
        ServedFile file{.name = key, .content_type = std::string(content_type_for(key)), .body = std::move(*body)};
        // The served key decides, so "/x.png" falling back to "/index.html" is answered as HTML
        // with the policy.
        if (ends_with(key, ".html")) file.policy = html_policy(policy, script_digests);
        return file;
    }
    return std::nullopt;
}

}  // namespace nimbrel::shell
