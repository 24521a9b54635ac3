// The window: its size and icon, the web view with its storage, the page script, the scheme,
// navigation rules and automation.
#include <glib/gstdio.h>

#include <array>

#include "platform/path.hpp"
#include "shell/assets.hpp"
#include "shell/state.hpp"
#include "core/version.hpp"

namespace nimbrel::shell {

namespace {

// Navigation stays on the app's own pages (a development-window build's: its server's); new
// windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !is_own_page(uri, state->dev_origin())) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}


std::string user_dir(const char* base, std::string_view identifier) {
    std::string dir = platform::join_path(base, identifier);
    g_mkdir_with_parents(dir.c_str(), 0700);
    // The view's storage holds the sign-in tokens: the folder stays the user's alone.
    g_chmod(dir.c_str(), 0700);
    return dir;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* state = static_cast<State*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(state->context.identity.product_name).c_str());
    // The build's version passed the settings' check; 0.0.0 only if it had numbers beyond 64 bits.
    const auto core = version_core(state->context.identity.version).value_or(std::array<std::uint64_t, 3>{});
    webkit_application_info_set_version(info, core[0], core[1], core[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer user) -> WebKitWebView* {
                         return static_cast<State*>(user)->view;
                     }),
                     state);
}


// The top-level window from the settings: title, size, its least size and the icon.
GtkWidget* new_top_window(const settings::AppContext& context) {
    const auto& w = context.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
    return window;
}

// The web context: the view's storage in the user's own folders, the app:// scheme answered by
// `state`, and automation where this run allows it.
WebKitWebContext* new_web_context(State& state) {
    std::string identifier(state.context.identity.identifier);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", user_dir(g_get_user_data_dir(), identifier).c_str(), "base-cache-directory",
        user_dir(g_get_user_cache_dir(), identifier).c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context, "app", on_app_request, &state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    if (state.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
    }
    return web_context;
}

// The page script, injected into the top frame at each document's start.
WebKitUserContentManager* new_content_manager(const State& state) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(page_script(state.key, state.dev_origin()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

// The web view with its settings, its navigation rules and its script dialogs.
WebKitWebView* new_web_view(State& state) {
    const auto& context = state.context;
    WebKitUserContentManager* content = new_content_manager(state);
    // The embedded page gets its policy with each HTML answer; the development server's pages get
    // the development policy from the view, with the command endpoint that they reach across origins.
    std::string dev_policy =
        context.development ? with_connect_source(context.development->csp, app_origin) : std::string();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              state.automation ? TRUE : FALSE,
                                              context.development ? "default-content-security-policy" : nullptr,
                                              dev_policy.c_str(), nullptr));
    g_object_unref(content);
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(view_settings, TRUE);
    webkit_settings_set_enable_developer_extras(view_settings, state.automation ? TRUE : FALSE);
    // Software rendering: a fraction of the memory, and the page draws nothing that needs more.
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_widget_set_size_request(GTK_WIDGET(view), context.window.min_width, context.window.min_height);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &state);
    return view;
}

// The page closing itself closes the window; the window's end ends the main loop.
void connect_window_ends(State& state) {
    g_signal_connect(state.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer user) {
                         auto* s = static_cast<State*>(user);
                         if (s->window) gtk_widget_destroy(s->window);
                     }),
                     &state);
    g_signal_connect(state.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                         auto* s = static_cast<State*>(user);
                         s->window = nullptr;
                         s->view = nullptr;
                         gtk_main_quit();
                     }),
                     &state);
}

}  // namespace

void State::create_window() {
    window = new_top_window(context);
    web_context = new_web_context(*this);
    view = new_web_view(*this);
    if (context.window.file_drop) accept_file_drops(*this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    connect_window_ends(*this);

    std::string address =
        context.development ? context.development->url : "app://localhost/" + std::string(context.window.address);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace nimbrel::shell
