#pragma once
// Our desktop window shell on WebKitGTK: one window from the built-in settings, the embedded
// page on app://localhost/, the command channel, events, file drops and the dialog and process
// components. This header holds no GTK type; start-up drives it through a builder.
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "settings/settings.hpp"
#include "shell/channel.hpp"

namespace nimbrel::shell {

enum class Component { dialog, process, updater };

// The running application, as the setup hook sees it. Main thread only.
class Running {
public:
    virtual ~Running() = default;
    virtual Result<void> register_component(Component component) = 0;
};

using SetupHook = std::function<Result<void>(Running&)>;

class App {
public:
    App(App&&) noexcept;
    ~App();
    // Runs the event loop on the calling thread (the main thread) and gives the exit code:
    // 0 when the window has closed, or what the process component's exit asked for.
    int run();

    struct State;

private:
    friend class Builder;
    explicit App(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Builder {
public:
    explicit Builder(std::string invoke_key);
    Builder& component(Component component);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    // Initialises GTK; fails when no display can be opened.
    Result<App> build(settings::AppContext context);

private:
    std::string key_;
    std::vector<Component> components_;
    SetupHook setup_;
    CommandHandler handler_;
};

// What the program does before it ends or starts again (`ending`: the running batches end their
// tools and remove their working files, the private argument-file folder goes), and what undoes
// it when a restart fails and the program goes on (`resumed`: tools may start again).
void set_exit_hook(std::function<void()> ending, std::function<void()> resumed);

// Starts the program again, as the process component's restart and an installed update do: the
// exit hook first, then a fresh copy of the executable noted at start-up, and this process ends.
// Returns only when the copy could not be started, with the reason "重启失败，请手动重新打开程序: …", after the
// resume hook, so the program works on as it was.
Error restart_app();

// Start-up can't go on: writes the reason with where it was found, removes the argument-file
// folders and ends the process with 101.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Test builds only: lets WebDriver drive the window when the program was started with
// "--automation". Release builds have no such entry and read no argument.
void allow_automation_from_args(int argc, char** argv);

}  // namespace nimbrel::shell
