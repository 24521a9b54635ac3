// The app:// scheme: the embedded page's files, and the command endpoint that hands requests to
// the channel and answers them from any thread.
#include <atomic>
#include <cstring>

#include "shell/assets.hpp"
#include "shell/channel.hpp"
#include "shell/state.hpp"

namespace nimbrel::shell {

namespace {

// Answers one command request of the web view, from any thread. A responder dropped without an
// answer still ends the page's call, so no promise waits for ever on a lost request.
// `allow_origin`: the development server's origin when the request came from its page, which
// reads the answer across origins; empty for the app's own page.
class SchemeResponder final : public Responder {
public:
    SchemeResponder(WebKitURISchemeRequest* request, std::string allow_origin)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), allow_origin_(std::move(allow_origin)) {}
    ~SchemeResponder() override { finish(500, "the command ended without an answer"); }

    void resolve(std::string json) override { finish(200, std::move(json)); }
    void reject(std::string message) override { finish(500, std::move(message)); }

    // Lets the request go unanswered: only WebKit holds it (and the body in it) then, until the
    // page gives up the call. On the main loop.
    void let_go() {
        if (auto* request = request_.exchange(nullptr)) g_object_unref(request);
    }

private:
    void finish(int status, std::string body) {
        auto* request = request_.exchange(nullptr);
        if (!request) return;
        on_main_loop([request, status, body = std::move(body), allow = allow_origin_] {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Rejected");
            webkit_uri_scheme_response_set_content_type(
                response, status == 200 ? "application/json" : "text/plain; charset=utf-8");
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Cache-Control", "no-store");
            if (!allow.empty()) {
                soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow.c_str());
                soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
                soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, X-Invoke-Key");
                soup_message_headers_append(headers, "Vary", "Origin");
            }
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(request);
        });
    }

    std::atomic<WebKitURISchemeRequest*> request_;
    std::string allow_origin_;
};

#ifdef NIMBREL_AUTOMATION
std::atomic<int> dropped_alive{0};
void on_dropped_gone(gpointer, GObject*) { dropped_alive.fetch_sub(1); }
#endif

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[16384];
    for (;;) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

void finish_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void handle_ipc(State* state, WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, key_header.data()) : nullptr;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
    const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
    std::string body = read_body(request);
    IpcRequest ipc{.method = method ? method : "GET",
                   .path = webkit_uri_scheme_request_get_path(request),
                   .page_uri = page ? page : "",
                   .from_main_view = from != nullptr && from == state->view,
                   .body = body};
    if (key) ipc.key = key;
    // An opaque origin ("null": a sandboxed frame, a data: page) is another origin, not none.
    if (origin) ipc.origin = origin;
    std::string allow_origin;
    if (origin && !state->dev_origin().empty() && state->dev_origin() == origin) allow_origin = origin;
    auto delivery = state->channel->deliver(state->handle, ipc,
                                            std::make_unique<SchemeResponder>(request, std::move(allow_origin)));
    if (!delivery.pending) return;
    // A foreign key gets no answer at all, and nothing of it stays here: the channel gives back
    // the responder made above, which lets the request go unfinished.
#ifdef NIMBREL_AUTOMATION
    dropped_alive.fetch_add(1);
    g_object_weak_ref(G_OBJECT(request), on_dropped_gone, nullptr);
#endif
    static_cast<SchemeResponder&>(*delivery.pending).let_go();
}

}  // namespace

#ifdef NIMBREL_AUTOMATION
int dropped_requests_alive() { return dropped_alive.load(); }
#endif

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<State*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_page(uri)) return finish_error(request, "unknown host");
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(ipc_prefix)) return handle_ipc(state, request);

    // Decompressing here keeps answers in request order; the largest file takes about a
    // millisecond, far below a frame.
    auto file = serve_asset(path, state->context.assets, state->context.csp, state->context.script_digests);
    if (!file) return finish_error(request, "not found");
    GBytes* bytes = g_bytes_new(file->body.data(), file->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (file->policy) soup_message_headers_append(headers, "Content-Security-Policy", file->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace nimbrel::shell
