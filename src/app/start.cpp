#include "app/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "commands/handler.hpp"
#include "commands/task.hpp"
#include "core/error.hpp"
#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
#include "settings/settings.hpp"
#include "shell/key.hpp"
#include "shell/shell.hpp"

namespace nimbrel {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// The window is closed: batches still running end their tools and remove their working files.
void end_jobs() {
    end_tasks(std::chrono::seconds(10));
    platform::remove_private_temp_dir();
}

[[noreturn]] void leave(int code) {
    std::fflush(nullptr);
    platform::remove_private_temp_dir();
    // Batch workers may still run: leave without static destructors pulling state from under them.
    std::_Exit(code);
}

// The setup hook: registers the updater component on the running application.
Result<void> setup_app(shell::Running& app) {
    return app.register_component(shell::Component::updater);
}

}  // namespace

void run([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef NIMBREL_AUTOMATION
    shell::allow_automation_from_args(argc, argv);
#endif
    platform::remember_executable();
    // A restart that fails undoes the end: the tools may start again.
    shell::set_exit_hook(end_jobs, resume_tasks);
    auto key = shell::make_invoke_key();
    if (!key) shell::fatal("unable to draw the invoke key: " + key.error().message);
    shell::Builder builder(std::move(*key));
    builder.component(shell::Component::dialog).component(shell::Component::process);
    builder.setup(setup_app).invoke_handler(handle_invoke);

    std::optional<settings::AppContext> context;
    auto thread = platform::run_on_thread(context_stack_bytes, [&] {
        try {
            auto built = settings::build_app_context();
            if (!built) {
                std::fprintf(stderr, "[nimbrel] the built-in settings could not be built: %s\n",
                             built.error().message.c_str());
                leave(101);
            }
            context = std::move(*built);
        } catch (const std::exception& e) {
            // Out of memory: an exception leaving the thread would abort the process instead.
            std::fprintf(stderr, "[nimbrel] the built-in settings could not be built: %s\n", e.what());
            leave(101);
        }
    });
    if (!thread) shell::fatal("unable to create thread with 8MiB stack: " + thread.error().message);

    auto app = builder.build(std::move(*context));
    if (!app) shell::fatal("error while building the application: " + app.error().message);
    const int code = app->run();
    end_jobs();
    leave(code);
}

}  // namespace nimbrel
