// The builder and the running application: start-up, the event loop, the components'
// operations, exit and restart.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/json_input.hpp"
#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "shell/state.hpp"

namespace nimbrel::shell {

namespace {

bool automation_requested = false;

}  // namespace

void fatal(std::string_view message, std::source_location where) {
    std::string_view file = where.file_name();
    if (auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    std::fprintf(stderr, "[nimbrel] fatal error in thread 'main' at %.*s:%u: %.*s\n", static_cast<int>(file.size()),
                 file.data(), static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    platform::remove_private_temp_dir();
    std::_Exit(101);
}

void State::handle_component(std::string_view command, std::string_view args, std::unique_ptr<Responder> responder) {
    auto answer = std::make_shared<std::unique_ptr<Responder>>(std::move(responder));
    auto reject = [&](std::string message) { (*answer)->reject(std::move(message)); };
    auto component = command.substr(0, command.find(':'));
    auto operation = command.substr(command.find(':') + 1);
    auto unavailable = [&] { reject(unavailable_text(command)); };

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
        if (operation == "restart") return reject(restart_app());
        return unavailable();
    }
#ifdef NIMBREL_AUTOMATION
    if (component == "automation" && operation == "emit") {
        // Test builds: sends an event from another thread, as the engine's workers do.
        auto parsed = read_json(args).value_or(nlohmann::json());
        if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
            return reject("automation:emit needs { event, payload }");
        std::string event = parsed["event"];
        std::string payload = parsed.value("payload", nlohmann::json()).dump();
        std::thread([this, event, payload] { emit(event, payload); }).join();
        (*answer)->resolve("null");
        return;
    }
    if (component == "automation" && stand_ins) return stand_ins->handle(operation, args, std::move(*answer));
#endif
    if (component == "updater") return answer_updater(command, operation, args, answer);
    unavailable();
}

// The updater's operations, granted by the permissions; the component answers once registered.
void State::answer_updater(std::string_view command, std::string_view operation, std::string_view args, Answer answer) {
    if (updater) return updater->handle(operation, args, std::move(*answer));
    (*answer)->reject(unavailable_text(command));
}

namespace {
std::function<void()> exit_hook, resume_hook;
}  // namespace

void set_exit_hook(std::function<void()> ending, std::function<void()> resumed) {
    exit_hook = std::move(ending);
    resume_hook = std::move(resumed);
}

std::string restart_app() {
    if (exit_hook) exit_hook();
    platform::Error failed = platform::restart_executable();
    if (resume_hook) resume_hook();
    return "restart failed: " + failed.message;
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
    CommandHandler commands = state->handler;
#ifdef NIMBREL_AUTOMATION
    if (state->automation) {
        state->stand_ins = std::make_unique<Automation>(*state);
        commands = [raw, inner = std::move(commands)](const AppHandle& app, std::string_view command,
                                                      std::string_view args, std::unique_ptr<Responder>& responder) {
            return raw->stand_ins->take(command, responder) || (inner && inner(app, command, args, responder));
        };
    }
#endif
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
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation_requested = true;
#endif
}

}  // namespace nimbrel::shell
