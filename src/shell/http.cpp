#include "shell/http.hpp"

#include <curl/curl.h>

#include <cstring>
#include <exception>
#include <memory>

#include "shell/release.hpp"

namespace nimbrel::shell {

namespace {

struct Transfer {
    CURL* curl;
    const HttpReceiver& receiver;
    bool head_seen = false;
    bool stopped = false;
    // What a receiver threw: held while libcurl's C frames unwind, thrown again after them.
    std::exception_ptr fault;
};

// The head is reported with the first body bytes, or after the transfer when there are none.
bool report_head(Transfer& t) {
    if (t.head_seen) return true;
    t.head_seen = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> known;
    if (length >= 0) known = static_cast<std::uint64_t>(length);
    if (t.receiver.started && !t.receiver.started(status, known)) t.stopped = true;
    return !t.stopped;
}

std::size_t on_body(char* bytes, std::size_t, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        if (!report_head(t)) return CURL_WRITEFUNC_ERROR;
        if (t.receiver.data && !t.receiver.data({bytes, n})) {
            t.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        t.fault = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace

bool http_init() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

std::expected<long, std::string> http_get(const std::string& url, const HttpOptions& options, const HttpReceiver& receiver) {
    if (!url_allowed(url, options.loopback_http)) return std::unexpected("refusing to fetch an address that is not HTTPS: " + url);
    if (!http_init()) return std::unexpected(std::string("the HTTP library could not start"));
    // Cleaned up however the transfer ends, an exception of a receiver included.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    CURL* curl = handle.get();
    if (!curl) return std::unexpected(std::string("the HTTP library could not start"));
    Transfer t{.curl = curl, .receiver = receiver};
    char error[CURL_ERROR_SIZE] = "";
    const char* protocols = options.loopback_http && is_loopback_http(url) ? "http" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // An empty proxy turns proxies off, including those named by the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "nimbrel-updater/" NIMBREL_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(curl);
    if (t.fault) std::rethrow_exception(t.fault);
    if (code == CURLE_OK) report_head(t);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (t.stopped) return std::unexpected(std::string(http_stopped));
    if (code != CURLE_OK) {
        std::string message = curl_easy_strerror(code);
        if (*error && std::strcmp(error, message.c_str()) != 0) message += ": " + std::string(error);
        return std::unexpected(message);
    }
    return status;
}

}  // namespace nimbrel::shell
