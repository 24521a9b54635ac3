#pragma once
// A stand-in ExifTool for what the real one can't be made to do: garbage output, chosen error
// output and exit codes. It keeps a copy of every argument file it was given, since the
// runner deletes the original as soon as the run ends. It is the stand-in tool built with the
// tests (support/tool/stand_in.cpp), so it runs alike on every platform.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::test {

struct FakeRun {
    std::string out;     // printed on standard output
    std::string err;     // printed on standard error
    int exit_code = 0;
    std::string wait_for;  // a file whose appearance the run waits for (30 s at most) before printing
    bool killed = false;   // ends abnormally instead (SIGKILL on POSIX, terminated on Windows)
};

struct FakeCall {
    std::vector<std::string> argv;  // the arguments after the program name
    std::string argument_file;      // bytes of the "-@" file, copied while it existed
    std::uint64_t pid = 0;          // the process id of the run
};

class FakeExifTool {
public:
    // Places the tool in `dir`/fake-exiftool (`dir` must outlive this object).
    FakeExifTool(const std::filesystem::path& dir, const FakeRun& run);
    const std::string& path() const { return path_; }
    // Every call so far, in no particular order.
    std::vector<FakeCall> calls() const;

private:
    std::filesystem::path dir_;
    std::string path_;
};

// Places the stand-in tool as `folder`/`stem` (with the platform's program name), acting out
// `run`; returns its path.
std::string place_fake_tool(const std::filesystem::path& folder, const std::string& stem, const FakeRun& run);

// What a forwarding stand-in adds to a run of the real tool that ended with 0.
struct Afterwards {
    std::string err;   // printed on standard error after the tool's own
    std::string when;  // only for a run with an argument holding this text; empty: every run
};

// Places the stand-in tool as `folder`/`stem`, passing every run on to `program` (its arguments,
// output and exit code), then acting out `then`; returns its path.
std::string place_forwarding_tool(const std::filesystem::path& folder, const std::string& stem,
                                  const std::string& program, const Afterwards& then = {});

// Every call the tool in `folder` recorded.
std::vector<FakeCall> fake_calls(const std::filesystem::path& folder);

// The process id of a run of the tool in `folder` once one has recorded its call (the run is past
// that point), waiting up to 10 s; 0 when none came.
std::uint64_t recorded_run_pid(const std::filesystem::path& folder);

}  // namespace nimbrel::test
