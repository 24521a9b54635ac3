#pragma once
// A stand-in ExifTool for what the real one can't be made to do: garbage output, chosen error
// output and exit codes. It keeps a copy of every argument file it was given, since the
// runner deletes the original as soon as the run ends.
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::test {

struct FakeRun {
    std::string out;     // printed on standard output
    std::string err;     // printed on standard error
    int exit_code = 0;
};

struct FakeCall {
    std::vector<std::string> argv;  // the arguments after the program name
    std::string argument_file;      // bytes of the "-@" file, copied while it existed
};

class FakeExifTool {
public:
    // Writes the script into `dir` (which must outlive this object).
    FakeExifTool(const std::filesystem::path& dir, const FakeRun& run);
    const std::string& path() const { return path_; }
    // Every call so far, in no particular order.
    std::vector<FakeCall> calls() const;

private:
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace nimbrel::test
