#pragma once
// Inside the shell: the running application's state and what its parts share. Each part has a
// file of its own: the app:// scheme and the command channel (scheme.cpp), drag and drop
// (drop.cpp), dialogs (dialogs.cpp), the window (window.cpp), the builder and the table of the
// components' operations (shell.cpp), the automation build's rows of it (automation.cpp). Not
// for use outside src/shell/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/automation.hpp"
#include "shell/components.hpp"
#include "shell/page_script.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace nimbrel::shell {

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

// Everything the running shell holds. One per process; GTK objects live on the main thread.
struct App::State final : Running, EventEmitter {
    settings::AppContext context;
    std::string key;
    std::vector<Component> components;
    SetupHook setup;
    CommandHandler handler;
    std::unique_ptr<Channel> channel;
    std::unique_ptr<Updater> updater;
    AppHandle handle;
    bool automation = false;
    int exit_code = 0;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
#ifdef NIMBREL_AUTOMATION
    std::unique_ptr<Automation> stand_ins;  // started with "--automation": the benchmarks' stand-ins
#endif

    // Drag and drop: GTK reports leave before drop, so leave is held back briefly.
    DragTracker drag;
    guint leave_timer = 0;

    Result<void> register_component(Component component) override {
        if (component == Component::updater && !updater) {
            auto made = Updater::from_settings(context.updater, context.identity.version, this);
            if (!made) return std::unexpected(std::move(made.error()));
            updater = std::move(*made);
        }
        if (std::ranges::find(components, component) == components.end()) components.push_back(component);
        return {};
    }

    bool has(Component component) const { return std::ranges::find(components, component) != components.end(); }

    // The development server's origin in a development-window build; empty in every other.
    std::string_view dev_origin() const {
        return context.development ? std::string_view(context.development->origin) : std::string_view();
    }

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
    // Answers a component call by the operation table.
    void handle_component(std::string_view command, std::string_view args, std::unique_ptr<Responder> responder);
    // Dialogs answer from their response handlers.
    void open_dialog(const OpenOptions& options, std::unique_ptr<Responder> responder);
    void message_box(const MessageOptions& options, bool confirm, std::unique_ptr<Responder> responder);
};

using State = App::State;

// One call of a component's operation, as the channel hands it over.
struct ComponentCall {
    std::string_view command;  // "dialog:open"
    std::string_view args;     // JSON text
    std::unique_ptr<Responder> responder;
};

// A row of the components' operation table: the operation's command, whether this run offers
// it, and what it does. A call that no offered row names is answered as not available.
struct ComponentOperation {
    std::string_view command;
    bool (*offered)(const State&);
    void (*run)(State&, ComponentCall call);
};

// The automation build's rows, from automation.cpp; none in other builds.
std::span<const ComponentOperation> automation_operations();

// The app:// scheme: the embedded page's files and the command endpoint. `data` is the State.
void on_app_request(WebKitURISchemeRequest* request, gpointer data);
#ifdef NIMBREL_AUTOMATION
// How many requests dropped for a foreign key still exist, in WebKit's hands: they go when the
// page gives up its call (a reload, a navigation).
int dropped_requests_alive();
#endif

// Takes file drops on the view and reports them to the page as shell:// events.
void accept_file_drops(State& state);

// The page's alert and confirm as native message boxes. `data` is the State.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);

}  // namespace nimbrel::shell
