/*
 * Turns the update server's HTTP answer into a Release, and supplies the string rules the updater
 * applies before it downloads anything. parse_release_answer checks the status and reads the JSON
 * within the nesting bound. It then checks each field's type and decodes the package signature
 * from standard Base64 into the signature file's text. plain_version drops a leading "v" before
 * the semantic-version check. fill_endpoint fills the placeholders in the endpoint, and
 * url_allowed and is_loopback_http decide which addresses may be fetched, both through the same
 * case-insensitive scheme match.
 */
#include "shell/release.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "core/json_input.hpp"
#include "core/version.hpp"

namespace nimbrel::shell {

namespace {

using nlohmann::json;

// Each byte goes through unsigned char before tolower, because a negative char value lies outside
// tolower's domain.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view scheme_rest(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme) return {};
    return url.substr(scheme.size());
}

}  // namespace

Result<std::optional<Release>> parse_release_answer(long status, std::string_view body) {
    if (status == 204) return std::optional<Release>{};
    if (status != 200) return failure("更新服务器返回错误（HTTP " + std::to_string(status) + "），请稍后重试");
    auto bad = [](std::string_view what) {
        return refusal("更新服务器的应答不是有效的版本信息: " + std::string(what));
    };
    auto read = read_json(body);
    if (!read && read.error().kind == JsonFault::Kind::too_deep)
        return bad("嵌套超过 " + std::to_string(MAX_JSON_DEPTH) + " 层");
    if (!read || !read->is_object()) return bad("不是 JSON 对象");
    const json& answer = *read;
    // A missing or null key gives nullopt when required and "" otherwise, and a present non-string
    // gives nullopt. So an absent "notes" becomes "", while "notes": 5 is refused.
    auto text = [&](const json& in, const char* key, bool required) -> std::optional<std::string> {
        auto it = in.find(key);
        if (it == in.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
        return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };
    Release release;
    auto version = text(answer, "version", true);
    if (!version) return bad("缺少版本号");
    // The check sees "v1.2.3" as "1.2.3", but release.version keeps the text as the server sent
    // it.
    if (!is_semantic_version(plain_version(*version))) return bad("版本号格式无效");
    auto notes = text(answer, "notes", false);
    auto date = text(answer, "date", false);
    if (!notes || !date) return bad("说明和日期必须是文本");
    auto package = answer.find("package");
    if (package == answer.end() || !package->is_object()) return bad("缺少更新包");
    auto url = text(*package, "url", true);
    auto signature = text(*package, "signature", true);
    if (!url || !signature) return bad("更新包缺少地址或签名");
    // Null counts as absent. Only an unsigned JSON integer is taken, so -1 and 1.5 are refused.
    if (auto size = package->find("size"); size != package->end() && !size->is_null()) {
        if (!size->is_number_unsigned()) return bad("更新包大小必须是整数字节数");
        release.size = size->get<std::uint64_t>();
    }
    // The Base64 length always covers the decoded length (4 characters give at most 3 bytes).
    // Given an end pointer, libsodium stops at the first character it can't decode instead of
    // failing, so the end check refuses trailing text such as a final newline.
    std::string decoded(signature->size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), signature->data(),
                          signature->size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != signature->data() + signature->size())
        return bad("签名不是 Base64 编码");
    decoded.resize(length);
    // Fields are moved out only after every check has passed, so an error leaves nothing
    // half-filled.
    release.version = std::move(*version);
    release.notes = std::move(*notes);
    release.date = std::move(*date);
    release.package_url = std::move(*url);
    release.signature = std::move(decoded);
    release.raw = std::move(*read);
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
