#include "shell/shell.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "shell/assets.hpp"
#include "shell/components.hpp"
#include "shell/page_script.hpp"

namespace nimbrel::shell {

namespace {

bool automation_requested = false;

// Runs `fn` on the GTK main loop: at once when called there, else from the loop's next turn.
template <typename Fn>
void on_main_loop(Fn fn) {
    auto* job = new Fn(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Fn*>(data); });
}

// Answers one command request of the web view, from any thread. A responder dropped without an
// answer still ends the page's call, so no promise waits for ever on a lost request.
class SchemeResponder final : public Responder {
public:
    explicit SchemeResponder(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~SchemeResponder() override { finish(500, "the command ended without an answer"); }

    void resolve(std::string json) override { finish(200, std::move(json)); }
    void reject(std::string message) override { finish(500, std::move(message)); }

private:
    void finish(int status, std::string body) {
        auto* request = request_.exchange(nullptr);
        if (!request) return;
        on_main_loop([request, status, body = std::move(body)] {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Rejected");
            webkit_uri_scheme_response_set_content_type(
                response, status == 200 ? "application/json" : "text/plain; charset=utf-8");
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Cache-Control", "no-store");
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(request);
        });
    }

    std::atomic<WebKitURISchemeRequest*> request_;
};

// Answers a component call on the main loop (dialogs answer from their response handlers).
using Answer = std::shared_ptr<std::unique_ptr<Responder>>;

}  // namespace

// Everything the running shell holds. One per process; GTK objects live on the main thread.
struct App::State final : Running, EventEmitter {
    settings::AppContext context;
    std::string key;
    std::vector<Component> components;
    SetupHook setup;
    CommandHandler handler;
    std::unique_ptr<Channel> channel;
    AppHandle handle;
    bool automation = false;
    int exit_code = 0;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<Responder>> dropped;  // requests with a foreign key, never answered

    // Drag and drop: GTK reports leave before drop, so leave is held back briefly.
    DragTracker drag;
    guint leave_timer = 0;

    std::expected<void, std::string> register_component(Component component) override {
        if (std::ranges::find(components, component) == components.end()) components.push_back(component);
        return {};
    }

    bool has(Component component) const { return std::ranges::find(components, component) != components.end(); }

    void emit(std::string_view event, std::string payload_json) override {
        on_main_loop([this, script = event_script(event, payload_json)] {
            if (view)
                webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

    void emit_paths(std::string_view event, const std::vector<std::string>& paths) {
        emit(event, nlohmann::json{{"paths", paths}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    void create_window();
    void handle_component(std::string_view command, std::string_view args, std::unique_ptr<Responder> responder);
    void open_dialog(const OpenOptions& options, Answer answer);
    void message_box(const MessageOptions& options, bool confirm, Answer answer);
};

namespace {

using State = App::State;

void fatal(std::string_view message, std::source_location where = std::source_location::current()) {
    std::string_view file = where.file_name();
    if (auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    std::fprintf(stderr, "[nimbrel] fatal error in thread 'main' at %.*s:%u: %.*s\n", static_cast<int>(file.size()),
                 file.data(), static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    _exit(101);
}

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
    std::unique_ptr<Responder> responder = std::make_unique<SchemeResponder>(request);
    // A foreign key gets no answer at all: the request is held, unfinished, until the process ends.
    if (state->channel->deliver(state->handle, ipc, responder) == Outcome::dropped)
        state->dropped.push_back(std::move(responder));
}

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

// Navigation stays on the app's own pages; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !is_app_page(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// The page's alert and confirm become native message boxes. Under automation WebKit's own
// handling stays, so WebDriver can see and answer them.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* state = static_cast<State*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (state->automation || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(state->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), state->context.window.title.data());
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer user) {
                         auto* d = static_cast<WebKitScriptDialog*>(user);
                         if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
                         webkit_script_dialog_close(d);
                         webkit_script_dialog_unref(d);
                         gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
}

// ---- drag and drop: handled here, so WebKit never opens a dropped file as a page ----

GtkTargetList* uri_targets() {
    static GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    return gtk_target_list_new(&entry, 1);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->leave_timer) {
        g_source_remove(state->leave_timer);
        state->leave_timer = 0;
    }
    if (state->drag.motion()) gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->leave_timer) g_source_remove(state->leave_timer);
    state->leave_timer = g_timeout_add(50, +[](gpointer user) -> gboolean {
        auto* s = static_cast<State*>(user);
        s->leave_timer = 0;
        if (s->drag.leave_expired()) s->emit("shell://drag-leave", "null");
        return G_SOURCE_REMOVE;
    }, state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->leave_timer) {
        g_source_remove(state->leave_timer);
        state->leave_timer = 0;
    }
    state->drag.drop();
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* state = static_cast<State*>(data);
    g_signal_stop_emission_by_name(state->view, "drag-data-received");
    std::vector<std::string> paths;
    if (const guchar* raw = gtk_selection_data_get_data(selection)) {
        gint length = gtk_selection_data_get_length(selection);
        if (length > 0) paths = paths_from_uri_list({reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)});
    }
    switch (state->drag.data_received()) {
        case DragTracker::Event::drop:
            gtk_drag_finish(context, TRUE, FALSE, time);
            state->emit_paths("shell://drop", paths);
            break;
        case DragTracker::Event::enter: state->emit_paths("shell://drag-enter", paths); break;
        case DragTracker::Event::none: break;
    }
}

std::string user_dir(const char* base, std::string_view identifier) {
    std::string dir = platform::join_path(base, identifier);
    g_mkdir_with_parents(dir.c_str(), 0700);
    // The view's storage holds the sign-in tokens: the folder stays the user's alone.
    ::chmod(dir.c_str(), 0700);
    return dir;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* state = static_cast<State*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(state->context.identity.product_name).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(state->context.identity.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer user) -> WebKitWebView* {
                         return static_cast<State*>(user)->view;
                     }),
                     state);
}

}  // namespace

void State::create_window() {
    const auto& w = context.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(w.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    if (w.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icons.window_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context.icons.window_size, context.icons.window_size,
                                               context.icons.window_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    std::string identifier(context.identity.identifier);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", user_dir(g_get_user_data_dir(), identifier).c_str(), "base-cache-directory",
        user_dir(g_get_user_cache_dir(), identifier).c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context, "app", on_app_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(page_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(view_settings, TRUE);
    webkit_settings_set_enable_developer_extras(view_settings, automation ? TRUE : FALSE);
    // Software rendering: a fraction of the memory, and the page draws nothing that needs more.
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_widget_set_size_request(GTK_WIDGET(view), w.min_width, w.min_height);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer user) {
                         auto* s = static_cast<State*>(user);
                         if (s->window) gtk_widget_destroy(s->window);
                     }),
                     this);
    if (w.file_drop) {
        GtkTargetList* targets = uri_targets();
        gtk_drag_dest_set_target_list(GTK_WIDGET(view), targets);
        gtk_target_list_unref(targets);
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                         auto* s = static_cast<State*>(user);
                         s->window = nullptr;
                         s->view = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    webkit_web_view_load_uri(view, ("app://localhost/" + std::string(w.address)).c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

void State::open_dialog(const OpenOptions& options, Answer answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : nullptr, GTK_WINDOW(window),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    for (const auto& filter : options.directory ? std::vector<FileFilter>{} : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions)
            gtk_file_filter_add_pattern(f, ext == "*" ? "*" : case_insensitive_pattern(ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
    }
    struct Pending {
        Answer answer;
        bool multiple;
    };
    auto* pending = new Pending{std::move(answer), options.multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer user) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(user));
                         std::vector<std::string> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                             for (GSList* it = names; it; it = it->next) {
                                 chosen.push_back(platform::lossy_utf8(static_cast<char*>(it->data)));
                                 g_free(it->data);
                             }
                             g_slist_free(names);
                         }
                         (*p->answer)->resolve(open_answer(chosen, p->multiple));
                         g_object_unref(self);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void State::message_box(const MessageOptions& options, bool confirm, Answer answer) {
    GtkMessageType type = confirm ? GTK_MESSAGE_QUESTION
                          : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                          : options.kind == MessageKind::error   ? GTK_MESSAGE_ERROR
                                                                 : GTK_MESSAGE_INFO;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box),
                         options.title ? options.title->c_str() : std::string(context.window.title).c_str());
    struct Pending {
        Answer answer;
        bool confirm;
    };
    g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer user) {
                              auto* p = static_cast<Pending*>(user);
                              if (*p->answer) {
                                  (*p->answer)->resolve(p->confirm ? (response == GTK_RESPONSE_OK ? "true" : "false")
                                                                   : "null");
                                  p->answer->reset();
                              }
                              gtk_widget_destroy(GTK_WIDGET(self));
                          }),
                          new Pending{std::move(answer), confirm},
                          +[](gpointer user, GClosure*) { delete static_cast<Pending*>(user); }, GConnectFlags{});
    gtk_widget_show(box);
}

void State::handle_component(std::string_view command, std::string_view args, std::unique_ptr<Responder> responder) {
    auto answer = std::make_shared<std::unique_ptr<Responder>>(std::move(responder));
    auto reject = [&](std::string message) { (*answer)->reject(std::move(message)); };
    auto component = command.substr(0, command.find(':'));
    auto operation = command.substr(command.find(':') + 1);
    auto unavailable = [&] { reject(std::string(command) + " is not available in this version"); };

    if (component == "dialog" && has(Component::dialog)) {
        if (operation == "open") {
            auto options = parse_open_options(args);
            if (!options) return reject(options.error());
            return open_dialog(*options, answer);
        }
        if (operation == "message" || operation == "confirm") {
            auto options = parse_message_options(command, args);
            if (!options) return reject(options.error());
            return message_box(*options, operation == "confirm", answer);
        }
        return unavailable();
    }
    if (component == "process" && has(Component::process)) {
        if (operation == "exit") {
            auto code = parse_exit_code(args);
            if (!code) return reject(code.error());
            exit_code = *code;
            (*answer)->resolve("null");
            gtk_main_quit();
            return;
        }
        if (operation == "restart") return reject(restart_app().error());
        return unavailable();
    }
#ifdef NIMBREL_AUTOMATION
    if (component == "automation" && operation == "emit") {
        // Test builds: sends an event from another thread, as the engine's workers do.
        auto parsed = nlohmann::json::parse(args, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
            return reject("automation:emit needs { event, payload }");
        std::string event = parsed["event"];
        std::string payload = parsed.value("payload", nlohmann::json()).dump();
        std::thread([this, event, payload] { emit(event, payload); }).join();
        (*answer)->resolve("null");
        return;
    }
#endif
    // Granted, but its component is not part of this build yet (the updater).
    unavailable();
}

namespace {
std::function<void()> exit_hook;
}  // namespace

void set_exit_hook(std::function<void()> hook) { exit_hook = std::move(hook); }

std::expected<void, std::string> restart_app() {
    if (exit_hook) exit_hook();
    auto restarted = platform::restart_executable();
    return std::unexpected("restart failed: " + restarted.error().message);
}

App::App(std::unique_ptr<State> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App::~App() = default;

int App::run() {
    State* state = state_.get();
    // The window comes once the loop is up, then the setup hook; a failed hook ends start-up.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer user) -> gboolean {
        auto* s = static_cast<State*>(user);
        s->create_window();
        if (s->setup) {
            if (auto ok = s->setup(*s); !ok) fatal("the setup hook failed: " + ok.error());
        }
        return G_SOURCE_REMOVE;
    }, state, nullptr);
    gtk_main();
    return state->exit_code;
}

Builder::Builder(std::string invoke_key) : key_(std::move(invoke_key)) {}

Builder& Builder::component(Component component) {
    components_.push_back(component);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(settings::AppContext context) {
    g_set_prgname("nimbrel");
    g_set_application_name(std::string(context.window.title).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display"));
    auto state = std::make_unique<State>();
    state->context = std::move(context);
    state->key = std::move(key_);
    state->components = std::move(components_);
    state->setup = std::move(setup_);
    state->handler = std::move(handler_);
    state->automation = automation_requested;
    state->handle = AppHandle{.resource_dir = platform::executable_dir(),
                              .version = std::string(state->context.identity.version),
                              .emitter = state.get()};
    State* raw = state.get();
    state->channel = std::make_unique<Channel>(ChannelOptions{
        .key = state->key,
        .capability = &state->context.capability,
        .commands = state->handler,
        .components = [raw](std::string_view command, std::string_view args, std::unique_ptr<Responder> responder) {
            raw->handle_component(command, args, std::move(responder));
        },
    });
    return App(std::move(state));
}

void allow_automation_from_args([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef NIMBREL_AUTOMATION
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation_requested = true;
#endif
}

}  // namespace nimbrel::shell
