// The builder and the running application: start-up, the event loop, the table of the
// components' operations, exit and restart.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "shell/state.hpp"

namespace nimbrel::shell {

namespace {

// Set only by allow_automation_from_args and read by build, so that call must come first to have
// any effect.
bool automation_requested = false;

}  // namespace

void fatal(std::string_view message, std::source_location where) {
    std::string_view file = where.file_name();
    // Shortens the path to start at "src/": "/build/proj/src/shell/shell.cpp" is printed as
    // "src/shell/shell.cpp".
    if (auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    std::fprintf(stderr, "[nimbrel] fatal error in thread 'main' at %.*s:%u: %.*s\n", static_cast<int>(file.size()),
                 file.data(), static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    // _Exit runs no atexit handlers or destructors and does not flush stdio, so the message is
    // flushed here or it could be lost.
    std::fflush(nullptr);
    platform::remove_private_temp_dir();
    std::_Exit(101);
}

namespace {

bool has_dialog(const State& state) { return state.has(Component::dialog); }
bool has_process(const State& state) { return state.has(Component::process); }
// The updater answers once the setup hook has registered it.
bool has_updater(const State& state) { return state.updater != nullptr; }

// Bad arguments are rejected at once; a valid request is answered later from the dialog's response
// handler.
void choose_files(State& state, ComponentCall call) {
    auto options = parse_open_options(call.args);
    if (!options) return call.responder->reject(std::move(options.error().message));
    state.open_dialog(*options, std::move(call.responder));
}

void show_message(State& state, ComponentCall call, bool confirm) {
    auto options = parse_message_options(call.command, call.args);
    if (!options) return call.responder->reject(std::move(options.error().message));
    state.message_box(*options, confirm, std::move(call.responder));
}

void exit_app(State& state, ComponentCall call) {
    auto code = parse_exit_code(call.args);
    if (!code) return call.responder->reject(std::move(code.error().message));
    // The code is stored before quitting, because gtk_main's return in run() is what hands
    // exit_code back.
    state.exit_code = *code;
    call.responder->resolve("null");
    gtk_main_quit();
}

// The operations of the shell's own components; the automation build adds its own rows.
constexpr ComponentOperation shell_operations[] = {
    {"dialog:open", has_dialog, choose_files},
    {"dialog:message", has_dialog, [](State& state, ComponentCall call) { show_message(state, std::move(call), false); }},
    {"dialog:confirm", has_dialog, [](State& state, ComponentCall call) { show_message(state, std::move(call), true); }},
    {"process:exit", has_process, exit_app},
    {"process:restart", has_process, [](State&, ComponentCall call) { call.responder->reject(restart_app().message); }},
    {"updater:check", has_updater,
     [](State& state, ComponentCall call) { state.updater->answer_check(std::move(call.responder)); }},
    {"updater:download_and_install", has_updater,
     [](State& state, ComponentCall call) {
         state.updater->answer_download_and_install(call.args, std::move(call.responder));
     }},
};

}  // namespace

// Shell rows are searched before automation rows, and the first row whose command matches and that
// is offered runs. A matching row that is not offered falls through to later rows; if none runs,
// the call is rejected as unavailable.
void State::handle_component(std::string_view command, std::string_view args, std::unique_ptr<Responder> responder) {
    const std::span<const ComponentOperation> tables[] = {shell_operations, automation_operations()};
    for (auto operations : tables) {
        for (const auto& operation : operations)
            if (operation.command == command && operation.offered(*this))
                return operation.run(*this, {command, args, std::move(responder)});
    }
    responder->reject(unavailable_text(command));
}

namespace {
// Shared by set_exit_hook and restart_app; each stays empty until set, and restart_app skips an
// empty one.
std::function<void()> exit_hook, resume_hook;
}  // namespace

void set_exit_hook(std::function<void()> ending, std::function<void()> resumed) {
    exit_hook = std::move(ending);
    resume_hook = std::move(resumed);
}

// restart_executable returning at all means the new copy did not start, so the resume hook undoes
// the exit hook and the error is returned. This is also why the "process:restart" row always
// rejects.
Error restart_app() {
    if (exit_hook) exit_hook();
    platform::Error failed = platform::restart_executable();
    if (resume_hook) resume_hook();
    return Error::failed("重启失败，请手动重新打开程序: " + failed.message);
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
            if (auto ok = s->setup(*s); !ok) fatal("the setup hook failed: " + ok.error().message);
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

// GTK is initialised before any state exists. `raw` stays valid in the closures below because the
// State lives on the heap and App only takes over its unique_ptr.
Result<App> Builder::build(settings::AppContext context) {
    g_set_prgname("nimbrel");
    g_set_application_name(std::string(context.window.title).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open a display");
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
    // A copy, so state->handler stays set while the channel gets its own, possibly wrapped,
    // handler.
    CommandHandler commands = state->handler;
#ifdef NIMBREL_AUTOMATION
    if (state->automation) {
        state->stand_ins = std::make_unique<Automation>(*state);
        commands = [raw, inner = std::move(commands)](const AppHandle& app, std::string_view command,
                                                      std::string_view args, std::unique_ptr<Responder> responder) {
            responder = raw->stand_ins->take(command, std::move(responder));
            if (!responder || !inner) return responder;
            return inner(app, command, args, std::move(responder));
        };
    }
#endif
    // The capability pointer points into state->context, which lives as long as the State that
    // owns the channel.
    state->channel = std::make_unique<Channel>(ChannelOptions{
        .key = state->key,
        .capability = &state->context.capability,
        .dev_origin = std::string(state->dev_origin()),
        .commands = std::move(commands),
        .components = [raw](std::string_view command, std::string_view args, std::unique_ptr<Responder> responder) {
            raw->handle_component(command, args, std::move(responder));
        },
    });
    return App(std::move(state));
}

void allow_automation_from_args([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef NIMBREL_AUTOMATION
    // Only an argument exactly equal to "--automation" counts. Without NIMBREL_AUTOMATION the loop
    // is compiled out and the arguments go unread.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation_requested = true;
#endif
}

}  // namespace nimbrel::shell
