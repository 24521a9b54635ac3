#include "support/fake_exiftool.hpp"

#include "support/support.hpp"

namespace nimbrel::test {

FakeExifTool::FakeExifTool(const std::filesystem::path& dir, const FakeRun& run) : dir_(dir / "fake-exiftool") {
    std::filesystem::create_directories(dir_ / "calls");
    write_bytes((dir_ / "stdout").string(), run.out);
    write_bytes((dir_ / "stderr").string(), run.err);
    const std::string d = dir_.string();
    // $$ keeps the records of concurrent runs apart.
    std::string script = "#!/bin/sh\n"
                         "d='" + d + "'\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/calls/$$.argv\"\n"
                         "[ -f \"$2\" ] && cp \"$2\" \"$d/calls/$$.args\"\n"
                         "cat \"$d/stdout\"\n"
                         "cat \"$d/stderr\" >&2\n"
                         "exit " + std::to_string(run.exit_code) + "\n";
    path_ = (dir_ / "exiftool").string();
    write_bytes(path_, script);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
}

std::vector<FakeCall> FakeExifTool::calls() const {
    std::vector<FakeCall> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls")) {
        if (entry.path().extension() != ".argv") continue;
        FakeCall call;
        std::string argv = read_bytes(entry.path().string());
        std::size_t begin = 0;
        while (begin < argv.size()) {
            std::size_t end = argv.find('\n', begin);
            call.argv.push_back(argv.substr(begin, end - begin));
            begin = end + 1;
        }
        auto args = entry.path();
        args.replace_extension(".args");
        if (std::filesystem::exists(args)) call.argument_file = read_bytes(args.string());
        out.push_back(std::move(call));
    }
    return out;
}

}  // namespace nimbrel::test
