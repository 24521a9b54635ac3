#pragma once
// Child processes: started without a shell from an argument vector, standard input empty,
// output captured through pipes that no other child inherits, and ended with the program or
// with the cancel they were started with.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace nimbrel::platform {

class HeldFolder;

// A cancel that children are started with (CommandLine::cancel). Raised from any thread, it ends
// at once every running child started with it and refuses to start any more of them
// (ErrorKind::cancelled), as end_children does for all; the wait on a child it ended fails with
// ErrorKind::cancelled. It stays raised until cleared. Outlives the children started with it.
class Cancel {
public:
    void raise();
    void clear() { raised_.store(false); }
    bool raised() const { return raised_.load(); }

private:
    std::atomic<bool> raised_{false};
};

struct CommandLine {
    std::string program;              // path of the executable
    std::vector<std::string> args;    // arguments after the program name
    // When set, the names HeldFolder::tool_name gives reach this folder whatever its name is by
    // then: on POSIX the child starts with it as its current folder, by its handle; on Windows
    // those names are absolute and the current folder stays. Not owned; held while the child runs.
    const HeldFolder* folder = nullptr;
    // When set, raising it ends the child. Not owned.
    const Cancel* cancel = nullptr;
};

// How a child ended by itself or by Child::kill. Death by a signal counts as a non-zero exit. A
// child that end_children or its cancel ended (the program ending its tools, to close or to
// restart; the user calling its job off) has no status: its wait fails with ErrorKind::cancelled.
struct ExitStatus {
    int code = 0;
    bool signalled = false;
    bool success() const { return !signalled && code == 0; }
};

struct CapturedRun {
    ExitStatus status;
    std::string out;   // raw bytes of standard output
    std::string err;   // raw bytes of standard error
};

// Runs a child to its end, draining both pipes together, without a time limit. Fails with
// ErrorKind::cancelled when end_children or its cancel refused to start it or ended it.
std::expected<CapturedRun, Error> run_captured(const CommandLine& command);

// A running child with its two output pipes. Move-only; the destructor kills and reaps a child
// that is still running, so no child outlives its owner unwaited.
class Child {
public:
    static std::expected<Child, Error> spawn(const CommandLine& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Reads up to `max` bytes of standard output; an empty result means end of output.
    std::expected<std::string, Error> read_out(std::size_t max = 65536);
    // Same for standard error. Each pipe may be read from its own thread.
    std::expected<std::string, Error> read_err(std::size_t max = 65536);
    // Closes our end of standard output: a child still writing there gets a broken pipe
    // instead of blocking on a full pipe that nobody reads. Not while read_out runs.
    void close_out();

    // Ends the child at once (SIGKILL on POSIX); waiting stays the caller's job.
    void kill();
    // Waits for the end of the child; only once. ErrorKind::cancelled: end_children or its cancel
    // ended it.
    std::expected<ExitStatus, Error> wait();

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// For the end of the program: kills every child started by run_captured or Child that is still
// running, and refuses to start any more of them (ErrorKind::cancelled) until resume_children, so
// a job that goes on meets only failures and cleans up after itself. The wait on a child it ended
// fails with ErrorKind::cancelled. Such children also end with the program if it dies without
// calling this.
// A child stops counting as running just before it is reaped, never after, so no signal of this
// reaches an id that another process may have taken (POSIX: the fault seam is asked "reap_child",
// with the id, in between).
void end_children();

// The program goes on after all (a restart whose new copy could not start): children may start
// again, as before end_children.
void resume_children();

// Starts a program that nobody waits for (a file manager); it is reaped in the background. It
// outlives the program.
std::expected<void, Error> spawn_detached(const CommandLine& command);

}  // namespace nimbrel::platform
