#include "shell/release.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "json_input.hpp"

namespace nimbrel::shell {

namespace {

using nlohmann::json;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

struct Version {
    std::vector<std::string_view> core;  // three numbers
    std::vector<std::string_view> pre;   // pre-release identifiers
};

std::optional<Version> parse_version(std::string_view text) {
    text = plain_version(text);
    text = text.substr(0, text.find('+'));
    Version v;
    auto dash = text.find('-');
    v.core = split(text.substr(0, dash), '.');
    if (v.core.size() != 3 || !std::ranges::all_of(v.core, all_digits)) return std::nullopt;
    if (dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        for (auto id : v.pre)
            if (id.empty() || !std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
                return std::nullopt;
    }
    return v;
}

// Numbers by value, whatever their length.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::string_view scheme_rest(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme) return {};
    return url.substr(scheme.size());
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (auto c = compare_numbers(va->core[i], vb->core[i]); c != 0) return c;
    // A release ranks above its own pre-releases.
    if (va->pre.empty() != vb->pre.empty())
        return va->pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
        auto x = va->pre[i], y = vb->pre[i];
        bool nx = all_digits(x), ny = all_digits(y);
        std::strong_ordering c = nx && ny ? compare_numbers(x, y)
                                 : nx     ? std::strong_ordering::less
                                 : ny     ? std::strong_ordering::greater
                                          : x.compare(y) <=> 0;
        if (c != 0) return c;
    }
    return va->pre.size() <=> vb->pre.size();
}

std::expected<std::optional<Release>, std::string> parse_release_answer(long status, std::string_view body) {
    if (status == 204) return std::optional<Release>{};
    if (status != 200) return std::unexpected("the update server answered with HTTP status " + std::to_string(status));
    auto bad = [](std::string_view what) {
        return std::unexpected("the update server's answer is not a release: " + std::string(what));
    };
    auto read = read_json(body);
    if (!read && read.error().kind == JsonFault::Kind::too_deep) return bad(read.error().message);
    if (!read || !read->is_object()) return bad("not a JSON object");
    const json& answer = *read;
    auto text = [&](const json& in, const char* key, bool required) -> std::optional<std::string> {
        auto it = in.find(key);
        if (it == in.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
        return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };
    Release release{.raw_json = std::string(body)};
    auto version = text(answer, "version", true);
    if (!version) return bad("no version");
    if (!parse_version(*version)) return bad("the version is not a semantic version");
    auto notes = text(answer, "notes", false);
    auto date = text(answer, "date", false);
    if (!notes || !date) return bad("notes and date must be text");
    auto package = answer.find("package");
    if (package == answer.end() || !package->is_object()) return bad("no package");
    auto url = text(*package, "url", true);
    auto signature = text(*package, "signature", true);
    if (!url || !signature) return bad("the package needs a url and a signature");
    if (auto size = package->find("size"); size != package->end() && !size->is_null()) {
        if (!size->is_number_unsigned()) return bad("the package size must be a whole number of bytes");
        release.size = size->get<std::uint64_t>();
    }
    std::string decoded(signature->size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), signature->data(),
                          signature->size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != signature->data() + signature->size())
        return bad("the signature is not Base64");
    decoded.resize(length);
    release.version = std::move(*version);
    release.notes = std::move(*notes);
    release.date = std::move(*date);
    release.package_url = std::move(*url);
    release.signature = std::move(decoded);
    return std::optional<Release>(std::move(release));
}

std::string_view plain_version(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    return version;
}

std::string signed_release_comment(std::string_view version) { return "nimbrel " + std::string(version); }

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch) {
    std::string out(endpoint);
    for (auto [key, value] : {std::pair{std::string_view("{{target}}"), target}, std::pair{std::string_view("{{arch}}"), arch}})
        for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    return out;
}

bool is_loopback_http(std::string_view url) {
    std::string_view rest = scheme_rest(url, "http://");
    if (rest.empty()) return false;
    std::string authority = lower(rest.substr(0, rest.find_first_of("/?#")));
    if (authority.find('@') != std::string::npos) return false;
    std::string host = authority;
    if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
    else host = host.substr(0, host.find(':'));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool url_allowed(std::string_view url, bool loopback_http) {
    if (!scheme_rest(url, "https://").empty()) return true;
    return loopback_http && is_loopback_http(url);
}

}  // namespace nimbrel::shell
