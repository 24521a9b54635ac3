#include "platform/process.hpp"

#include "platform/win32/wide.hpp"

#include "platform/win32/desktop.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace nimbrel::platform {

namespace {

using win32::fail;
using win32::fail_last;
using win32::Handle;

// The standard quoting that CommandLineToArgvW and the C run time read back: an argument with
// a space, a tab, a line break or a quote (or an empty one) is enclosed in quotes; backslashes
// are doubled only where a quote follows them.
void append_quoted(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Children end with the program: each is put in one job that is killed when its last handle,
// ours, closes as the process ends.
HANDLE children_job() {
    static const HANDLE job = [] {
        HANDLE h = ::CreateJobObjectW(nullptr, nullptr);
        if (!h) return h;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return h;
    }();
    return job;
}

// A job of one child, nested in the program's: killing it ends whatever the child started as
// well (a launcher's worker), and closing it ends what is left when the owner goes.
Handle child_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return Handle();
    return job;
}

// Handles become inheritable only inside this lock, each listed for its one child, so a child
// started by another thread never holds another child's pipe open. Once the program is ending,
// no job's child starts. Under it too: the children of jobs until they are waited for, each with
// its own job, the cancel it was started with and whether end_children or that cancel ended it.
struct LiveChild {
    HANDLE job = nullptr;  // the child's own, or none where jobs can't nest
    const Cancel* cancel = nullptr;
    bool ended = false;
};
std::mutex spawn_mutex;
bool ending = false;
std::unordered_map<HANDLE, LiveChild> live_children;

// The exit code of a child that end_children or its cancel ends.
constexpr UINT ENDED_EXIT_CODE = 1;

struct Pipe {
    Handle read, write;
};

std::expected<Pipe, Error> make_pipe() {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0)) return fail_last();
    return Pipe{Handle(r), Handle(w)};
}

std::expected<Handle, Error> inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail_last();
    return Handle(copy);
}

struct Spawned {
    Handle process;
    Handle job;  // none where jobs can't nest: then the child alone is ended
    Handle out, err;
};

void end_tree(const Spawned& child) {
    if (!child.job || !::TerminateJobObject(child.job.get(), 1)) ::TerminateProcess(child.process.get(), 1);
}

enum class Output { pipe, inherit };

std::expected<Spawned, Error> spawn_child(const CommandLine& command, Output output) {
    auto program = win32::to_wide(command.program);
    if (!program) return std::unexpected(program.error());
    std::wstring line;
    append_quoted(line, *program);
    for (const auto& arg : command.args) {
        auto wide = win32::to_wide(arg);
        if (!wide) return std::unexpected(wide.error());
        line += L' ';
        append_quoted(line, *wide);
    }

    std::optional<Pipe> out, err;
    if (output == Output::pipe) {
        auto o = make_pipe();
        if (!o) return std::unexpected(o.error());
        auto e = make_pipe();
        if (!e) return std::unexpected(e.error());
        out = std::move(*o);
        err = std::move(*e);
    }

    std::lock_guard lock(spawn_mutex);
    if (output == Output::pipe && (ending || (command.cancel && command.cancel->raised())))
        return fail(ERROR_CANCELLED);
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    Handle null_in, child_out, child_err;
    std::vector<HANDLE> inherited;
    if (output == Output::pipe) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_in = Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        if (!null_in) return fail_last();
        auto o = inheritable_copy(out->write.get());
        if (!o) return std::unexpected(o.error());
        auto e = inheritable_copy(err->write.get());
        if (!e) return std::unexpected(e.error());
        child_out = std::move(*o);
        child_err = std::move(*e);
        out->write.reset();
        err->write.reset();
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = null_in.get();
        info.StartupInfo.hStdOutput = child_out.get();
        info.StartupInfo.hStdError = child_err.get();
        inherited = {null_in.get(), child_out.get(), child_err.get()};
    } else {
        // The program's own standard handles, where they can be inherited.
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            HANDLE h = ::GetStdHandle(which);
            DWORD flags = 0;
            if (h && h != INVALID_HANDLE_VALUE && ::GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT))
                inherited.push_back(h);
        }
    }

    std::vector<char> attribute_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_buffer.resize(size);
        attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail_last();
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DWORD code = ::GetLastError();
            ::DeleteProcThreadAttributeList(attributes);
            return fail(code);
        }
        info.lpAttributeList = attributes;
    }

    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (output == Output::pipe) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION process{};
    BOOL started = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags, nullptr,
                                    nullptr, &info.StartupInfo, &process);
    DWORD code = ::GetLastError();
    if (attributes) ::DeleteProcThreadAttributeList(attributes);
    if (!started) return fail(code);
    Handle process_handle(process.hProcess), thread(process.hThread);
    if (output == Output::pipe) {
        // In its jobs before it runs a single instruction, so nothing it starts escapes either.
        if (HANDLE job = children_job()) ::AssignProcessToJobObject(job, process_handle.get());
        Handle own = child_job();
        if (own && !::AssignProcessToJobObject(own.get(), process_handle.get())) own.reset();
        ::ResumeThread(thread.get());
        live_children.insert_or_assign(process_handle.get(), LiveChild{.job = own.get(), .cancel = command.cancel});
        return Spawned{std::move(process_handle), std::move(own), std::move(out->read), std::move(err->read)};
    }
    return Spawned{std::move(process_handle), Handle(), Handle(), Handle()};
}

// Whether end_children or its cancel ended the child, which then no longer counts as running.
bool take_end_mark(HANDLE process) {
    std::lock_guard lock(spawn_mutex);
    auto it = live_children.find(process);
    if (it == live_children.end()) return false;
    bool ended = it->second.ended;
    live_children.erase(it);
    return ended;
}

std::expected<ExitStatus, Error> wait_for(HANDLE process) {
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        DWORD code = ::GetLastError();
        (void)take_end_mark(process);
        return fail(code);
    }
    DWORD code = 0;
    const bool read = ::GetExitCodeProcess(process, &code);
    const DWORD read_error = ::GetLastError();
    const bool ended = take_end_mark(process);
    if (!read) return fail(read_error);
    // Marked while it ran, and ended with the code its termination gives: one that ended by
    // itself meanwhile keeps its own end (with that code, it can't be told apart).
    if (ended && code == ENDED_EXIT_CODE) return fail(ERROR_CANCELLED);
    return ExitStatus{.code = static_cast<int>(code), .signalled = false};
}

// A pipe whose writer is gone reads as its end.
std::expected<std::string, Error> read_some(HANDLE pipe, std::size_t max) {
    std::string buffer(max, '\0');
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(max), &got, nullptr)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE) return std::string();
        return fail(code);
    }
    buffer.resize(got);
    return buffer;
}

std::expected<void, Error> drain(HANDLE pipe, std::string& sink) {
    for (;;) {
        auto chunk = read_some(pipe, 65536);
        if (!chunk) return std::unexpected(chunk.error());
        if (chunk->empty()) return {};
        sink += *chunk;
    }
}

}  // namespace

std::expected<CapturedRun, Error> run_captured(const CommandLine& command) {
    auto child = spawn_child(command, Output::pipe);
    if (!child) return std::unexpected(child.error());
    CapturedRun run;
    // Both pipes drained together: a child blocked on a full error pipe never stalls its output.
    std::expected<void, Error> err_read;
    std::thread err_reader([&] { err_read = drain(child->err.get(), run.err); });
    auto out_read = drain(child->out.get(), run.out);
    if (!out_read) end_tree(*child);
    err_reader.join();
    if (!err_read) end_tree(*child);
    auto status = wait_for(child->process.get());
    if (!out_read) return std::unexpected(out_read.error());
    if (!err_read) return std::unexpected(err_read.error());
    if (!status) return std::unexpected(status.error());
    run.status = *status;
    return run;
}

struct Child::State {
    Spawned child;
    std::atomic<bool> reaped{false};
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    if (state_ && !state_->reaped.load()) {
        kill();
        (void)wait();
    }
}

std::expected<Child, Error> Child::spawn(const CommandLine& command) {
    auto child = spawn_child(command, Output::pipe);
    if (!child) return std::unexpected(child.error());
    auto state = std::make_unique<State>();
    state->child = std::move(*child);
    return Child(std::move(state));
}

std::expected<std::string, Error> Child::read_out(std::size_t max) { return read_some(state_->child.out.get(), max); }
std::expected<std::string, Error> Child::read_err(std::size_t max) { return read_some(state_->child.err.get(), max); }

void Child::close_out() { state_->child.out.reset(); }

// The handles stay ours until they are closed, so they can't name another process.
void Child::kill() {
    if (state_ && !state_->reaped.load()) end_tree(state_->child);
}

std::expected<ExitStatus, Error> Child::wait() {
    auto status = wait_for(state_->child.process.get());
    state_->reaped.store(true);
    return status;
}

void Cancel::raise() {
    std::lock_guard lock(spawn_mutex);
    raised_.store(true);
    // Only the ones still running are ended; one that has ended by itself keeps its own end.
    for (auto& [process, child] : live_children) {
        if (child.cancel != this || ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT) continue;
        child.ended = true;
        if (!child.job || !::TerminateJobObject(child.job, ENDED_EXIT_CODE)) ::TerminateProcess(process, ENDED_EXIT_CODE);
    }
}

void end_children() {
    std::lock_guard lock(spawn_mutex);
    ending = true;
    HANDLE job = children_job();
    if (!job) return;
    // Only the ones still running are ended here; one that has ended by itself keeps its own end.
    for (auto& [process, child] : live_children)
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) child.ended = true;
    ::TerminateJobObject(job, ENDED_EXIT_CODE);
}

// The job outlives TerminateJobObject: new children join it as before.
void resume_children() {
    std::lock_guard lock(spawn_mutex);
    ending = false;
}

std::string win32::command_line_text(const CommandLine& command) {
    std::wstring line;
    append_quoted(line, win32::to_wide(command.program).value_or(L""));
    for (const auto& arg : command.args) {
        line += L' ';
        append_quoted(line, win32::to_wide(arg).value_or(L""));
    }
    return win32::from_wide(line);
}

// Started outside the job (a file manager outlives the program); its handles are closed at once.
std::expected<void, Error> spawn_detached(const CommandLine& command) {
    auto child = spawn_child(command, Output::inherit);
    if (!child) return std::unexpected(child.error());
    return {};
}

}  // namespace nimbrel::platform
