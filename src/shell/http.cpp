/*
 * Fetches one URL with libcurl, using a multi handle that http_get's own loop drives rather than a
 * blocking easy call. The loop can then call the receiver's tick, watch for silence and stop at
 * any round. Transfer is the state shared by libcurl's callbacks and that loop: on_body reports
 * the head before the first body bytes, and both callbacks stamp the time of the last arrival. A
 * receiver's exception is caught inside the callback and thrown again once curl_multi_perform has
 * returned. http_init must have run before any thread fetches.
 */
#include "shell/http.hpp"

#include <curl/curl.h>

#include <cstring>
#include <exception>

#include "shell/release.hpp"

namespace nimbrel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Lives on http_get's stack and is handed to libcurl as callback data; `receiver` is a reference,
// so a Transfer never outlives the call it was made for.
struct Transfer {
    CURL* curl;
    const HttpReceiver& receiver;
    bool head_seen = false;
    bool stopped = false;
    Clock::time_point last_arrival = Clock::now();
    // What a receiver threw: held while libcurl's C frames unwind, thrown again after them.
    std::exception_ptr fault;
};

// The easy handle inside a multi one, so our own loop waits on the network and can stop it; both
// cleaned up however the transfer ends.
struct Handles {
    // Either init may return null; http_get checks both before using them.
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    bool added = false;
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        // The easy handle leaves the multi handle before either is cleaned up, and only if it was
        // ever added.
        if (added) curl_multi_remove_handle(multi, easy);
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
    }
};

// The head is reported with the first body bytes, or after the transfer when there are none.
bool report_head(Transfer& t) {
    // Makes `started` run at most once per transfer; later calls return true at once.
    if (t.head_seen) return true;
    t.head_seen = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> known;
    // libcurl gives -1 when the length is unknown, which the receiver sees as no value.
    if (length >= 0) known = static_cast<std::uint64_t>(length);
    if (t.receiver.started && !t.receiver.started(status, known)) t.stopped = true;
    return !t.stopped;
}

// The size argument is ignored because libcurl always passes 1 for write callbacks. Returning
// CURL_WRITEFUNC_ERROR aborts the transfer, and `stopped` lets http_get tell a receiver's stop
// from a network failure.
std::size_t on_body(char* bytes, std::size_t, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_arrival = Clock::now();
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

// Header lines count as arriving bytes too.
std::size_t on_header(char*, std::size_t, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->last_arrival = Clock::now();
    return n;
}

// 60000 ms gives "60" with the seconds unit; 1500 ms gives "1500" with the milliseconds unit.
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " 秒";
    return std::to_string(d.count()) + " 毫秒";
}

}  // namespace

bool http_init() {
    // A function-local static runs curl_global_init once even across threads; a failure is
    // remembered, not retried.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

Result<HttpEnd> http_get(const std::string& url, const HttpOptions& options, const HttpReceiver& receiver) {
    // The address is checked before any network setup, so a refused URL costs nothing.
    if (!url_allowed(url, options.loopback_http)) return refusal("拒绝访问非 HTTPS 地址: " + url);
    if (!http_init()) return failure("网络组件无法启动");
    Handles handles;
    CURL* curl = handles.easy;
    if (!curl || !handles.multi) return failure("网络组件无法启动");
    Transfer t{.curl = curl, .receiver = receiver};
    char error[CURL_ERROR_SIZE] = "";
    // Plain http is allowed only for a loopback URL when the options permit it; redirects may only
    // lead to https whatever the first protocol was.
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
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which a fetch on a worker thread needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "nimbrel-updater/" NIMBREL_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    if (curl_multi_add_handle(handles.multi, curl) != CURLM_OK)
        return failure("网络组件无法启动");
    // From here on the destructor of Handles must remove the easy handle.
    handles.added = true;

    // The stall rule is ours, not libcurl's speed limit: only silence ends a transfer, so a
    // trickle of a byte now and then is never cut off.
    bool stalled = false;
    CURLMcode multi_code = CURLM_OK;
    for (;;) {
        int running = 0;
        multi_code = curl_multi_perform(handles.multi, &running);
        // Thrown before anything else is read, so the receiver's exception leaves http_get while
        // Handles still cleans up.
        if (t.fault) std::rethrow_exception(t.fault);
        if (multi_code != CURLM_OK || running == 0) break;
        if (receiver.tick) receiver.tick();
        // With the default 60 s stall timeout, a last byte at time T ends the loop on the first
        // round at or after T+60 s. Any header or body byte moves T forward.
        if (Clock::now() - t.last_arrival >= options.stall_timeout) {
            stalled = true;
            break;
        }
        // Waits at most http_tick for network activity, so tick and the stall check run about
        // every 10 ms even when nothing arrives.
        multi_code = curl_multi_poll(handles.multi, nullptr, 0, static_cast<int>(http_tick.count()), nullptr);
        if (multi_code != CURLM_OK) break;
    }
    if (multi_code != CURLM_OK) return failure(std::string(curl_multi_strerror(multi_code)));
    if (stalled)
        return failure("超时: " + seconds_text(options.stall_timeout) + "内没有收到任何数据");

    CURLcode code = CURLE_OK;
    int queued = 0;
    // Drains every queued message; only our handle's completion gives the result code.
    while (CURLMsg* message = curl_multi_info_read(handles.multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
    // Checked before the code, because a receiver's stop reaches libcurl as a write error.
    if (t.stopped) return HttpEnd{.how = HttpEnd::How::stopped};
    if (code != CURLE_OK) {
        std::string message = curl_easy_strerror(code);
        // The error buffer's detail is appended only when it says more than the generic text.
        if (*error && std::strcmp(error, message.c_str()) != 0) message += ": " + std::string(error);
        return failure(std::move(message));
    }
    // A response with no body reaches here without `started` having run, so the head is reported
    // now.
    report_head(t);
    if (t.stopped) return HttpEnd{.how = HttpEnd::How::stopped};
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return HttpEnd{.how = HttpEnd::How::completed, .status = status};
}

}  // namespace nimbrel::shell
