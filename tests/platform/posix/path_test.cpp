/*
 * Checks platform::names_own_process against a table of paths. Names under /proc/self,
 * /proc/thread-self and /dev/fd, and the standard stream devices, count as the opening process's
 * own, also when reached through links, doubled slashes, dot segments or "..". Near misses, the
 * process's own numeric /proc entry, plain files and links, missing paths, a link loop, a relative
 * name and the empty string do not.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/path.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using nimbrel::test::TempDir;

// The names that mean another file in each process, however they are reached, and the near
// misses that don't.
TEST(Path, NamesOfTheOpeningProcessAreSeenThroughLinks) {
    TempDir dir;
    const std::string file = dir.file("a.jpg");
    test::write_bytes(file, "x");
    // Makes a link at the given name in the temporary folder and returns the link's own path; the
    // target is stored as written, relative or absolute.
    auto link = [&](const char* name, const std::string& target) {
        std::filesystem::create_symlink(target, test::native_path(dir.file(name)));
        return dir.file(name);
    };
    const std::string to_stdin = link("in.jpg", "/dev/stdin");
    // A relative link to another link, so two hops must be followed before /dev/stdin is reached.
    const std::string chained = link("chain.jpg", "in.jpg");
    // Goes up to the folder's parent and back in by the folder's own name, so the ".." must be
    // resolved through the real folder.
    const std::string through_up = link("up", "../" + dir.path().filename().string() + "/chain.jpg");
    // Only the /proc prefix is a link; "/self/fd" is appended below, so the check must resolve a
    // link that is not the last component.
    const std::string proc = link("proc", "/proc");
    const std::string plain = link("plain.jpg", "a.jpg");
    // A link to itself never resolves; the case expects a plain false, not an error.
    const std::string loop = link("loop", "loop");
    struct Case {
        std::string path;
        bool own;
    } cases[] = {
        {"/proc/self", true}, {"/proc/self/fd/0", true}, {"/proc/thread-self/root/etc", true},
        {"/dev/fd", true}, {"/dev/fd/9", true}, {"/dev/stdin", true}, {"/dev/stdout", true},
        {"/dev/stderr", true}, {"//dev//stdout", true}, {"/dev/./stderr", true}, {"/tmp/../dev/stdout", true},
        {to_stdin, true}, {chained, true}, {through_up, true}, {proc + "/self/fd", true},
        {"/proc/selfish", false}, {"/dev/fdx", false}, {"/dev/stdout2", false}, {"/dev/null", false},
        {"/proc/" + std::to_string(::getpid()) + "/fd/1", false}, {file, false}, {plain, false},
        {dir.file("none/x.jpg"), false}, {loop, false}, {"dev/stdout", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::names_own_process(c.path), c.own) << c.path;
}
