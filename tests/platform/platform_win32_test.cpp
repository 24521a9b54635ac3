// The Windows platform layer, run under Wine in CI.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "platform/thread.hpp"
#include "platform/update.hpp"
#include "exiftool/run.hpp"
#include "platform/win32/desktop.hpp"
#include "platform/win32/wide.hpp"
#include "support/fake_exiftool.hpp"
#include "support/support.hpp"

using namespace nimbrel;
using namespace nimbrel::platform;
using nimbrel::test::TempDir;

namespace {

// Wine carries no icu.dll, so the full case mappings fall back to the system's one-for-one ones.
bool has_system_icu() {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 looks only in the system folder, so a copy of icu.dll elsewhere
    // on the search path does not count. The module is freed at once because only its presence
    // matters here.
    HMODULE icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (icu) ::FreeLibrary(icu);
    return icu != nullptr;
}

// GetSystemDirectoryW returns the number of characters written, not counting the terminator, so
// std::wstring(buffer, n) holds exactly the folder's path before it is turned into a narrow
// string.
std::string system_folder() {
    wchar_t buffer[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, n)).string();
}

// The user's SID in its string form is the same form an access list's text uses for a user entry,
// so tests can build the access list they expect from it.
std::string current_user_sid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // GetTokenInformation puts the TOKEN_USER and the SID it points to in this one buffer, so the
    // buffer must stay alive until the conversion below has read the SID.
    char user[256];
    DWORD size = sizeof user;
    ::GetTokenInformation(token, TokenUser, user, size, &size);
    ::CloseHandle(token);
    wchar_t* sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
    std::string text = std::filesystem::path(std::wstring(sid)).string();
    ::LocalFree(sid);
    return text;
}

// A file's access list in the system's text form ("D:P(A;;FA;;;SY)...").
std::string access_list(const std::string& path) {
    // Only the DACL is asked for, so the text starts with "D:" and carries no owner or group. Any
    // failure gives "", which then fails the caller's comparison instead of throwing.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Test paths are UTF-8 (several hold Chinese names), so u8path decodes them as UTF-8 rather
    // than in the ANSI code page.
    auto wide = std::filesystem::u8path(path).wstring();
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return "";
    wchar_t* sddl = nullptr;
    bool converted = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                           DACL_SECURITY_INFORMATION, &sddl, nullptr);
    ::LocalFree(descriptor);
    if (!converted) return "";
    std::string text = std::filesystem::path(std::wstring(sddl)).string();
    ::LocalFree(sddl);
    return text;
}

// cmd.exe is named by its full path under the system folder, so no search of PATH decides which
// program runs.
std::string cmd_exe() { return join_path(system_folder(), "cmd.exe"); }

// The helper program the process tests start. Its first argument picks what it does: "sleep" with
// a time in milliseconds, "launch" to start another program, "ticks" with a file to write to.
std::string stand_in() { return nimbrel::test::stand_in_path(); }

// A failed listing is recorded as a non-fatal failure naming the folder and the error. An empty
// map is returned so the caller's own comparisons still run and report.
std::map<std::string, FileKind> listing(const std::string& folder) {
    std::map<std::string, FileKind> kinds;
    auto entries = list_dir(folder);
    EXPECT_TRUE(entries) << folder << ": " << entries.error().message;
    if (entries)
        for (auto& e : *entries) kinds[e.name] = e.kind;
    return kinds;
}

}  // namespace

// Each invalid sequence becomes one U+FFFD (bytes EF BF BD). "a\xff" "b" is split into two
// literals because "\xffb" would read as a single hex escape. "\xe4\xb8" is the first two bytes of
// a three-byte sequence: it gives one replacement, not two.
TEST(Win32Text, LossyUtf8ReplacesEachInvalidSequence) {
    EXPECT_EQ(lossy_utf8("abc"), "abc");
    EXPECT_EQ(lossy_utf8("中文"), "中文");
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xe4\xb8"), "\xEF\xBF\xBD");  // truncated sequence
}

// The whitespace stripped from the ends includes U+3000, U+00A0, U+2003, U+0085, U+2028 and
// U+2029. The space inside "x y" stays. U+200B and the control bytes 0x1C and 0x1F are not
// stripped.
TEST(Win32Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case { std::string in, out; };
    for (const auto& c : std::vector<Case>{
             {"  13.64\n", "13.64"},
             {"\t\r\n", ""},
             {"\u3000全角\u3000", "全角"},
             {"\u00a0x y\u2003", "x y"},
             {"\u0085x\u2028\u2029", "x"},
             {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
             {"\x1cx\x1f", "\x1cx\x1f"},  // nor are the information separators
         })
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// Mapping is one-for-one per character: both capital sigmas in "ΣΑΣ" become σ, with no final-sigma
// form at the end of the word.
TEST(Win32Text, CaseMappingIsUnicodeNotOnlyAscii) {
    EXPECT_EQ(to_lower("C:/Videos/A.MP4"), "c:/videos/a.mp4");
    EXPECT_EQ(to_lower("ÄÖÜ ΣΑΣ Ж"), "äöü σασ ж");
    EXPECT_EQ(to_upper("jpg heic"), "JPG HEIC");
    EXPECT_EQ(to_upper("äöü"), "ÄÖÜ");
}

// Full mappings change length. "İ" (U+0130) lowers to "i" followed by U+0307, and "straße" (six
// letters) uppers to "STRASSE" (seven). Without the system's icu.dll these cannot come out, so the
// test is skipped.
TEST(Win32Text, FullCaseMappingNeedsTheSystemsIcu) {
    if (!has_system_icu()) GTEST_SKIP() << "Wine has no icu.dll: only one-for-one case mappings are available";
    EXPECT_EQ(to_lower("İ"), "i\u0307");
    EXPECT_EQ(to_upper("straße"), "STRASSE");
}

// Two 16-byte fills that came out equal would mean the arrays did not both get fresh random bytes.
// With 128 bits each, an equal pair by chance is not a practical concern.
TEST(Win32Random, FillsAndDiffers) {
    std::array<std::byte, 16> a{}, b{};
    ASSERT_TRUE(fill_random(a));
    ASSERT_TRUE(fill_random(b));
    EXPECT_NE(a, b);
}

// 8u << 20 asks for an 8 MiB stack. ran_on starts at 0, so a body that never ran shows up as 0. A
// thread id different from the caller's shows the body ran on another thread.
TEST(Win32Thread, RunsTheBodyOnAThreadOfTheGivenStack) {
    DWORD caller = ::GetCurrentThreadId(), ran_on = 0;
    ASSERT_TRUE(run_on_thread(8u << 20, [&] { ran_on = ::GetCurrentThreadId(); }));
    EXPECT_NE(ran_on, 0u);
    EXPECT_NE(ran_on, caller);
}

TEST(Win32Paths, AbsoluteInTheWindowsSense) {
    struct Case { std::string path; std::size_t root; };
    // Worked lengths. "\\\\server\\share\\a.mp4" is 2 + 6 + 1 + 5 + 1 = 15, the share plus its
    // separator. "\\\\?\\C:\\a.mp4" is 4 for the prefix plus 3 for "C:\", so 7.
    // "\\\\?\\UNC\\srv\\s" counts only the 8-character prefix. Drive-relative "C:a.mp4", rooted
    // "\\a.mp4", "\\\\server" with no share, and "1:\\a" (a digit is no drive letter) all give 0.
    for (const auto& c : std::vector<Case>{
             {"C:\\a.mp4", 3}, {"c:/a.mp4", 3}, {"Z:\\", 3},
             {"\\\\server\\share\\a.mp4", 15}, {"//server/share", 14}, {"\\\\server\\share", 14},
             {"\\\\?\\C:\\a.mp4", 7}, {"\\\\.\\pipe\\x", 9}, {"\\\\?\\UNC\\srv\\s", 8},
             {"C:a.mp4", 0}, {"C:", 0}, {"\\a.mp4", 0}, {"/a.mp4", 0}, {"a.mp4", 0}, {"", 0},
             {"\\\\server", 0}, {"\\\\server\\", 0}, {"\\\\\\share", 0}, {"1:\\a", 0},
         }) {
        EXPECT_EQ(root_length(c.path), c.root) << c.path;
        // is_absolute must agree with root_length in every case: absolute exactly when the root
        // has some length.
        EXPECT_EQ(is_absolute(c.path), c.root > 0) << c.path;
    }
}

// path_key lowers case (non-ASCII too, Ä to ä) and turns every backslash into '/', so two
// spellings of one path give one key. join_path keeps the folder's separator style and adds none
// when the folder already ends in one.
TEST(Win32Paths, KeyAndJoinAndProgramNames) {
    EXPECT_EQ(path_key("C:\\Media\\A.MP4"), "c:/media/a.mp4");
    EXPECT_EQ(path_key("c:/media/a.mp4"), path_key("C:\\MEDIA\\a.Mp4"));
    EXPECT_EQ(path_key("D:\\视频\\ÄB.mov"), "d:/视频/äb.mov");
    EXPECT_EQ(join_path("C:\\m", "a.mp4"), "C:\\m\\a.mp4");
    EXPECT_EQ(join_path("C:\\m\\", "a.mp4"), "C:\\m\\a.mp4");
    EXPECT_EQ(join_path("C:/m/", "a.mp4"), "C:/m/a.mp4");
    EXPECT_EQ(executable_name("exiftool"), "exiftool.exe");
    EXPECT_TRUE(is_separator('\\'));
    EXPECT_TRUE(is_separator('/'));
}

TEST(Win32Paths, SystemCallsTakeTheVerbatimFormOfAnAbsolutePath) {
    struct Case { std::string path; std::wstring system; };
    // Absolute paths get the "\\?\" prefix after the code's own clean-up. '/' becomes '\', "." and
    // ".." segments are resolved, doubled and trailing separators are dropped, and ".." never
    // climbs above the root ("C:\..\.." gives "\\?\C:\"). Trailing dots and spaces and device
    // names such as "nul" stay, since the verbatim form stops the system from rewriting them. A
    // bare UNC share gets a trailing separator.
    for (const auto& c : std::vector<Case>{
             {"C:\\a\\b.jpg", L"\\\\?\\C:\\a\\b.jpg"},
             {"c:/a/./b/../c.jpg.", L"\\\\?\\c:\\a\\c.jpg."},
             {"C:\\trip.\\x.jpg ", L"\\\\?\\C:\\trip.\\x.jpg "},
             {"C:\\a\\\\nul.jpg\\", L"\\\\?\\C:\\a\\nul.jpg"},
             {"C:\\", L"\\\\?\\C:\\"}, {"C:\\..\\..", L"\\\\?\\C:\\"},
             {"\\\\srv\\share\\d\\x.", L"\\\\?\\UNC\\srv\\share\\d\\x."},
             {"//srv/share", L"\\\\?\\UNC\\srv\\share\\"},
             {"\\\\srv\\share\\..", L"\\\\?\\UNC\\srv\\share\\"},
             {"D:\\视频\\a.mp4", L"\\\\?\\D:\\\u89c6\u9891\\a.mp4"},
             // Verbatim and device paths are the system's already; relative ones are not ours to read.
             {"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"}, {"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
             {"rel\\x.", L"rel\\x."}, {"C:x", L"C:x"},
         }) {
        auto wide = win32::system_path(c.path);
        // Every case must convert, relative ones included: they pass through unchanged rather than
        // failing.
        ASSERT_TRUE(wide) << c.path;
        EXPECT_EQ(*wide, c.system) << c.path;
    }
}

TEST(Win32Fs, ErrorTextIsTheSystemsWithTheCode) {
    // The folder does not exist, so the system reports the path as missing, and that too must map
    // to not_found.
    auto missing = file_info("C:\\nimbrel-missing\\x.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    // The message must end in " (os error N)", with N the same code the error carries.
    EXPECT_TRUE(missing.error().message.ends_with(" (os error " + std::to_string(missing.error().code) + ")"))
        << missing.error().message;
    // A message with nothing before the suffix would be no longer than the suffix with a one-digit
    // code, so being longer shows the system's own text comes first.
    EXPECT_GT(missing.error().message.size(), std::string(" (os error 3)").size());
    EXPECT_EQ(os_error(ERROR_ACCESS_DENIED).kind, ErrorKind::permission_denied);
    EXPECT_EQ(os_error(ERROR_DISK_FULL).kind, ErrorKind::no_space);
}

TEST(Win32Fs, ExclusiveCreateRefusesAnExistingName) {
    TempDir dir;
    // The name holds a space and Chinese characters, so the UTF-8 to UTF-16 conversion is part of
    // what is tested.
    std::string p = dir.file("x 视频.mp4");
    ASSERT_TRUE(create_exclusive(p));
    auto again = create_exclusive(p);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::already_exists);
    EXPECT_EQ(again.error().code, ERROR_FILE_EXISTS);
    // The refused second call must leave the first file in place.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(p)));
}

TEST(Win32Fs, ReplaceMovesOverAnExistingFile) {
    TempDir dir;
    std::string src = dir.file("a.jpg"), work = dir.file("a.nbtmp");
    nimbrel::test::write_bytes(src, "old");
    nimbrel::test::write_bytes(work, "new");
    // The working file gets the original's permissions before it replaces it, so the file left
    // under src carries the permissions src had.
    ASSERT_TRUE(copy_permissions(src, work));
    ASSERT_TRUE(replace_file(work, src));
    EXPECT_EQ(nimbrel::test::read_bytes(src), "new");
    // replace_file moves rather than copies: afterwards the working name is gone.
    EXPECT_FALSE(std::filesystem::exists(work));
    ASSERT_TRUE(remove_file(src));
    // Removing a file that is already gone reports not_found.
    EXPECT_EQ(remove_file(src).error().kind, ErrorKind::not_found);
}

// A folder of this process alone: made again when it has gone, and every one made removed at
// the end.
TEST(Win32Fs, PrivateTempDirIsMadeAgainAndRemoved) {
    auto first = private_temp_dir();
    ASSERT_TRUE(first) << first.error().message;
    // While the folder exists, every call returns the same path.
    EXPECT_EQ(*private_temp_dir(), *first);

    // Something took it away: the next run gets a new one.
    ASSERT_TRUE(remove_dir(*first));
    auto second = private_temp_dir();
    ASSERT_TRUE(second) << second.error().message;
    // The new folder must have a different name from the one that went away.
    EXPECT_NE(*second, *first);
    EXPECT_EQ(file_info(*second)->kind, FileKind::directory);
    ASSERT_TRUE(create_private_dir(*first));  // given back in the meantime: still ours to remove
    remove_private_temp_dir();
    // The first folder, made again by hand, is removed as well as the current one, so removal
    // covers each folder the process was handed, not only the last.
    EXPECT_EQ(file_info(*first).error().kind, ErrorKind::not_found);
    EXPECT_EQ(file_info(*second).error().kind, ErrorKind::not_found);
}

// Made with an access list of the user alone, nothing taken from the folder it is in.
TEST(Win32Fs, PrivateTempDirIsTheUsersAlone) {
    auto folder = private_temp_dir();
    ASSERT_TRUE(folder) << folder.error().message;
    const std::string text = access_list(*folder);
    // The folder is removed before anything is compared, so a failed expectation does not leave it
    // behind.
    remove_private_temp_dir();
    // "D:P(...)" is a protected DACL with one allow entry: OICI passes it to files and subfolders
    // inside, FA is full access, and the SID is the current user's.
    const std::string wanted = "D:P(A;OICI;FA;;;" + current_user_sid() + ")";
    if (text != wanted && nimbrel::test::under_wine())
        GTEST_SKIP() << "Wine gives a new folder its default access list, not the one asked for: " << text;
    EXPECT_EQ(text, wanted);
}

// An argument file an earlier process with our id left in the shared temporary folder is not
// in the way.
TEST(Win32Fs, LeftoverArgumentFilesOfAnEarlierProcessDoNotFailARun) {
    wchar_t buffer[MAX_PATH + 2];
    // GetTempPathW returns the length it wrote, so the wstring takes exactly the folder's path.
    std::string temp = win32::from_wide(std::wstring(buffer, ::GetTempPathW(MAX_PATH + 2, buffer)));
    std::vector<std::string> planted;
    for (int n = 0; n < 4; ++n) {
        // Up to four empty files named the way the run's argument files are named with this
        // process's id are planted in the shared temporary folder, imitating leftovers of an
        // earlier process. A name that already exists is not planted, and so not removed later
        // either.
        std::string p = join_path(temp, "nimbrel-args-" + std::to_string(process_id()) + "-" + std::to_string(n) + ".txt");
        if (create_exclusive(p)) planted.push_back(p);
    }
    auto run = run_exiftool(nimbrel::test::exiftool_path(), std::vector<std::string>{"-ver"});
    // The planted files are removed before the assertions, so a failed run does not leave them
    // behind.
    for (const auto& p : planted) (void)remove_file(p);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->success) << run->stderr_text;
    EXPECT_FALSE(run->stdout_text.empty());
}

// The Windows ExifTool finds its own files through the ANSI name of its path: installed under a
// folder named in another script, it is started by its short form; with none, the run fails
// naming the folder.
TEST(Win32Process, AToolUnderAFolderOutsideTheCodePageStartsByItsShortForm) {
    // When the ANSI code page is UTF-8 every path can be named in it, so there is no short form to
    // test.
    if (::GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 here: every path can be named";
    TempDir dir;
    const std::string folder = dir.file("张三");
    std::filesystem::create_directories(nimbrel::test::native_path(folder));

    // Nothing there has a short form.
    auto missing = run_exiftool(join_path(folder, "gone\\exiftool.exe"), std::vector<std::string>{"-ver"});
    ASSERT_FALSE(missing);
    // The message is fixed text, the tool's folder in parentheses, then ": " and text that may
    // vary, hence starts_with rather than equality.
    EXPECT_TRUE(missing.error().message.starts_with("启动 exiftool 失败: 工具所在文件夹的路径含有系统代码页之外的字符，也没有可用的短名称 (" +
                                            join_path(folder, "gone") + "): "))
        << missing.error().message;

    std::filesystem::copy(nimbrel::test::native_path(nimbrel::test::resource_dir()) / "exiftool",
                          nimbrel::test::native_path(folder) / "exiftool", std::filesystem::copy_options::recursive);
    const std::string tool = join_path(join_path(folder, "exiftool"), "exiftool.exe");
    // program_path must give a different spelling of the tool's path, one whose UTF-16 form the
    // ANSI code page can hold.
    auto started = program_path(tool);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_NE(*started, tool);
    EXPECT_TRUE(win32::ansi_holds(*win32::to_wide(*started))) << *started;

    // The skip comes after the path checks, so under Wine the short form is still checked and only
    // the run is left out.
    if (nimbrel::test::under_wine())
        GTEST_SKIP() << "Wine gives a program the long name of its path whatever name started it, so there the "
                        "launcher still looks for its files under \"??\"";
    auto run = run_exiftool(tool, std::vector<std::string>{"-ver"});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->success) << run->stdout_text << run->stderr_text;
    // Equal versions show the copy started under the short form is the same tool as the one the
    // tests normally use.
    EXPECT_EQ(exiftool_version(tool), exiftool_version(nimbrel::test::exiftool_path()));
}

// ExifTool reads the "-@" path in the ANSI code page: with a temporary folder named in another
// script, the argument file goes where that code page can name it.
TEST(Win32Fs, ArgumentFilesAreReachableWhateverTheTemporaryFoldersScript) {
    if (::GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 here: every path can be named";
    // The death test runs this body again in a new process, whose private folder is made under
    // the temporary folder set there; the folder's name travels with it.
    const wchar_t* given = ::_wgetenv(L"NIMBREL_TEST_HOME");
    std::optional<TempDir> dir;
    if (!given) dir.emplace();
    const std::string home = given ? win32::from_wide(given) : dir->file("张三");
    ::_wputenv_s(L"NIMBREL_TEST_HOME", win32::to_wide(home)->c_str());
    std::filesystem::create_directories(nimbrel::test::native_path(home));
    // The "threadsafe" style starts the test program again for the body below, which is why this
    // test's body runs twice.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // TMP and TEMP are changed only in the re-run process, so private_temp_dir is made under the
    // non-ANSI folder. Exit codes 1, 2 and 3 tell which step failed. std::_Exit skips destructors
    // and atexit handlers. The empty pattern accepts any stderr, so only the exit code decides.
    EXPECT_EXIT(
        {
            auto wide = win32::to_wide(home);
            ::SetEnvironmentVariableW(L"TMP", wide->c_str());
            ::SetEnvironmentVariableW(L"TEMP", wide->c_str());
            auto folder = private_temp_dir();
            if (!folder) std::_Exit(1);
            auto run = run_exiftool(nimbrel::test::exiftool_path(), std::vector<std::string>{"-ver"});
            if (!run) {
                std::fprintf(stderr, "%s\n", run.error().message.c_str());
                std::_Exit(2);
            }
            if (!run->success || run->stdout_text.empty()) {
                std::fprintf(stderr, "%s\n", run->stderr_text.c_str());
                std::_Exit(3);
            }
            remove_private_temp_dir();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Win32Fs, PrivateFilesAreNewAndReadBack) {
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_TRUE(is_absolute(*dir)) << *dir;
    EXPECT_EQ(file_info(*dir)->kind, FileKind::directory);
    // Any file left by an earlier run is removed first, so write_new_private_file, which never
    // overwrites, does not fail on it.
    std::string p = join_path(*dir, "nimbrel-args-test.txt");
    (void)remove_file(p);
    ASSERT_TRUE(write_new_private_file(p, "a\nb\n中文\n"));
    EXPECT_EQ(*read_file(p), "a\nb\n中文\n");
    // "a\nb\n中文\n" is 4 bytes, then 6 for the two Chinese characters in UTF-8, then 1, so 11. The
    // size also shows "\n" was not written as "\r\n".
    EXPECT_EQ(file_info(p)->size, 11u);
    auto again = write_new_private_file(p, "again");
    ASSERT_FALSE(again);  // never overwrites
    EXPECT_EQ(again.error().kind, ErrorKind::already_exists);
    ASSERT_TRUE(remove_file(p));
}

TEST(Win32Fs, FreeSpaceOfAFolder) {
    TempDir dir;
    auto space = free_space(dir.path().string());
    ASSERT_TRUE(space) << space.error().message;
    EXPECT_GT(space->available, 0u);
    EXPECT_GE(space->total, space->available);
    // The temporary folder's path starts with its drive, so its first two characters with "\\"
    // added name the drive's root.
    const std::string root = dir.file("").substr(0, 2);  // "C:", the drive alone
    EXPECT_GT(free_space(root + "\\")->available, 0u);
    // A path that does not exist fails rather than reporting the space of a folder above it.
    EXPECT_FALSE(free_space(dir.file("missing\\deeper")));
}

TEST(Win32Fs, ListDirReportsKindsAndSkipsNothingButDots) {
    TempDir dir;
    nimbrel::test::write_bytes(dir.file("a.jpg"), "x");
    nimbrel::test::write_bytes(dir.file("中文.mp4"), "x");
    std::filesystem::create_directory(dir.path() / "sub");
    auto entries = list_dir(dir.path().string());
    ASSERT_TRUE(entries);
    std::map<std::string, FileKind> kinds;
    for (auto& e : *entries) kinds[e.name] = e.kind;
    // The whole map is compared, so any extra entry fails, "." and ".." included.
    EXPECT_EQ(kinds, (std::map<std::string, FileKind>{
                         {"a.jpg", FileKind::regular}, {"sub", FileKind::directory}, {"中文.mp4", FileKind::regular}}));
    EXPECT_EQ(list_dir(dir.file("missing")).error().kind, ErrorKind::not_found);
}

TEST(Win32Fs, LinksAreReportedAsLinks) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    nimbrel::test::write_bytes(dir.file("sub\\a.jpg"), "x");
    std::wstring link = (dir.path() / "link").wstring(), target = (dir.path() / "sub").wstring();
    // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE lets creation work without the symlink
    // privilege where the system allows it. Where creation still fails, the test is skipped.
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "symbolic links can't be made here (error " << ::GetLastError() << ")";
    if (::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "Wine's CreateSymbolicLinkW reports success and makes nothing";
    // no_follow reports the link itself. follow reports what it points to, the folder "sub".
    EXPECT_EQ(file_info(dir.file("link"), Links::no_follow)->kind, FileKind::symlink);
    EXPECT_EQ(file_info(dir.file("link"), Links::follow)->kind, FileKind::directory);
    auto entries = list_dir(dir.path().string());
    ASSERT_TRUE(entries);
    std::map<std::string, FileKind> kinds;
    for (auto& e : *entries) kinds[e.name] = e.kind;
    // list_dir reports the link as a link, not as the folder it points to.
    EXPECT_EQ(kinds["link"], FileKind::symlink);
    EXPECT_EQ(kinds["sub"], FileKind::directory);
}

TEST(Win32Fs, PathsThatNameNoFileAreRefused) {
    TempDir dir;
    const std::string real = dir.file("clip.mp4");
    nimbrel::test::write_bytes(real, "keep");
    // The explicit length 6 keeps the NUL byte; a plain literal would end the std::string at it.
    // The path must be refused with ERROR_INVALID_NAME rather than cut back to "clip.mp4".
    const std::string cut = real + std::string("\0.part", 6);
    EXPECT_EQ(file_info(cut).error().code, ERROR_INVALID_NAME);
    EXPECT_EQ(remove_file(cut).error().code, ERROR_INVALID_NAME);
    EXPECT_FALSE(create_exclusive(dir.file("bad") + "\xff.mp4"));  // not UTF-8
    // The file still reads "keep", so neither call reached "clip.mp4".
    EXPECT_EQ(nimbrel::test::read_bytes(real), "keep");
}

// Names the system's path clean-up would rewrite (a trailing dot or space, a device name) are
// names of their own: each entry listed is the one opened, claimed, renamed and removed.
TEST(Win32Fs, EveryCallTakesTheExactName) {
    TempDir dir;
    const std::string base = nimbrel::test::path_text(dir.path());
    // "a.jpg ", "a.jpg." and "trail." would lose their trailing space or dot, and "nul..." and
    // "COM1" would be taken as devices, if the system cleaned the names. Here each must be a file
    // of its own.
    const std::vector<std::string> names = {"a.jpg", "a.jpg ", "a.jpg.", "nul.nbtmp-m1-0.jpg", "trail.", "COM1"};
    for (const auto& name : names) ASSERT_TRUE(create_exclusive(join_path(base, name))) << name;
    EXPECT_EQ(create_exclusive(join_path(base, "a.jpg.")).error().kind, ErrorKind::already_exists);
    // "trail." exists, but "trail" must not find it.
    EXPECT_EQ(file_info(join_path(base, "trail")).error().kind, ErrorKind::not_found);
    auto kinds = listing(base);
    EXPECT_EQ(kinds.size(), names.size());
    for (const auto& name : names) EXPECT_EQ(kinds[name], FileKind::regular) << "[" << name << "]";

    std::set<std::pair<std::uint64_t, std::uint64_t>> ids;
    for (const auto& name : names) {
        auto id = file_id(join_path(base, name));
        ASSERT_TRUE(id) << name;
        ids.insert({id->volume, id->index});
    }
    // Six distinct (volume, index) pairs mean six distinct files on disk.
    EXPECT_EQ(ids.size(), names.size());

    ASSERT_TRUE(remove_file(join_path(base, "a.jpg.")));
    ASSERT_TRUE(write_new_private_file(join_path(base, "a.jpg."), "dot"));
    // "a.jpg." (holding "dot") replaces "a.jpg ". The checks below show the content landed under
    // the space name, while "a.jpg" stays empty and "a.jpg." is gone.
    ASSERT_TRUE(replace_file(join_path(base, "a.jpg."), join_path(base, "a.jpg ")));
    EXPECT_EQ(*read_file(join_path(base, "a.jpg ")), "dot");
    EXPECT_EQ(file_info(join_path(base, "a.jpg"))->size, 0u);
    EXPECT_EQ(file_info(join_path(base, "a.jpg.")).error().kind, ErrorKind::not_found);
    for (const auto& name : names)
        if (name != "a.jpg.") {
            EXPECT_TRUE(remove_file(join_path(base, name))) << name;
        }
    EXPECT_TRUE(listing(base).empty());

    // Folders "trip" and "trip." hold their own files.
    ASSERT_TRUE(create_private_dir(join_path(base, "trip")));
    ASSERT_TRUE(create_private_dir(join_path(base, "trip.")));
    ASSERT_TRUE(create_exclusive(join_path(join_path(base, "trip."), "x.jpg")));
    EXPECT_EQ(listing(join_path(base, "trip")).size(), 0u);
    EXPECT_EQ(listing(join_path(base, "trip.")).size(), 1u);
    EXPECT_NE(*file_id(join_path(base, "trip")), *file_id(join_path(base, "trip.")));
    EXPECT_GT(free_space(join_path(base, "trip."))->available, 0u);
    // The standard library's folder removal would read "trip." as "trip": gone by their names.
    EXPECT_TRUE(remove_file(join_path(join_path(base, "trip."), "x.jpg")));
    EXPECT_TRUE(remove_dir(join_path(base, "trip.")));
    EXPECT_TRUE(remove_dir(join_path(base, "trip")));
}

// The verbatim form has no 260-character limit; only each name must fit.
TEST(Win32Fs, PathsBeyond260CharactersWork) {
    TempDir dir;
    std::string folder = nimbrel::test::path_text(dir.path());
    while (folder.size() < 400) {
        // Each step adds 1 + 60 + 6 = 67 bytes and 63 UTF-16 units, with each name 62 units, far
        // below 255. From a 30-byte base, six steps give 432 bytes and 408 units, past 260.
        folder = join_path(folder, std::string(60, 'd') + "视频");
        ASSERT_TRUE(create_private_dir(folder));
    }
    const std::string file = join_path(folder, "a.jpg"), other = join_path(folder, "b.jpg");
    ASSERT_TRUE(create_exclusive(file));
    ASSERT_TRUE(write_new_private_file(other, "long"));
    // Create, write, replace, read, size, id, free space and listing are each tried on a path past
    // 260 characters.
    ASSERT_TRUE(replace_file(other, file));
    EXPECT_EQ(*read_file(file), "long");
    EXPECT_EQ(file_info(file)->size, 4u);
    EXPECT_TRUE(file_id(file));
    EXPECT_GT(free_space(folder)->available, 0u);
    EXPECT_EQ(listing(folder), (std::map<std::string, FileKind>{{"a.jpg", FileKind::regular}}));
    EXPECT_TRUE(remove_file(file));
}

TEST(Win32Fs, ExecutableDirIsTheTestProgramsFolder) {
    auto here = executable_dir();
    ASSERT_TRUE(here);
    EXPECT_TRUE(is_absolute(*here)) << *here;
    // The test program's own file must be found as a regular file in the folder executable_dir
    // returns.
    EXPECT_EQ(file_info(join_path(*here, "platform_win32_test.exe"))->kind, FileKind::regular);
}

TEST(Win32Process, QuotingCarriesEveryArgumentThrough) {
    // cmd's echo prints its command line as the child received it.
    auto run = run_captured({cmd_exe(), {"/d", "/c", "echo", "a b", "tab\there", "q\"uote", "back\\\\", ""}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, "\"a b\" \"tab\there\" \"q\\\"uote\" back\\\\ \"\"\r\n");
    EXPECT_EQ(run->status.code, 0);
}

TEST(Win32Process, CapturesBothStreamsAndExitCode) {
    auto run = run_captured({cmd_exe(), {"/d", "/c", "echo out& echo err 1>&2& exit 3"}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, "out\r\n");
    // echo prints the space before "1>&2" too, hence "err \r\n". Out and err arrive on separate
    // streams.
    EXPECT_EQ(run->err, "err \r\n");
    EXPECT_EQ(run->status.code, 3);
    EXPECT_FALSE(run->status.success());
}

TEST(Win32Process, LargeOutputOnBothPipesDoesNotDeadlock) {
    // FFmpeg itself, writing a lot to both streams.
    auto run = run_captured({nimbrel::test::ffmpeg_path(),
                             {"-hide_banner", "-loglevel", "debug", "-debug_ts", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=25:duration=4",
                              "-f", "rawvideo", "-"}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->status.code, 0) << run->err.substr(0, 400);
    // 25 frames a second for 4 seconds is 100 frames, each 32 × 32 × 3 bytes, so 307200 bytes in
    // all.
    EXPECT_EQ(run->out.size(), 100u * 32 * 32 * 3);
    // Past 65536 bytes on stderr while stdout is also busy, reading one stream to its end before
    // the other would block. Both must be drained together.
    EXPECT_GT(run->err.size(), 65536u);  // more than a pipe holds
}

TEST(Win32Process, StdinIsEmptyAndMissingProgramFails) {
    // findstr reads standard input. It ends with no output only when its input is empty and
    // closed, not left waiting on the test's own.
    auto run = run_captured({join_path(system_folder(), "findstr.exe"), {"x"}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, "");
    auto missing = run_captured({"C:\\nonexistent\\tool.exe", {}});
    ASSERT_FALSE(missing);
    // A program that does not exist fails at start with not_found, not with an exit status.
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST(Win32Process, KilledChildEndsWithExitCodeOne) {
    // The child would sleep 30 seconds, so it can only end quickly if the kill works.
    auto child = Child::spawn({stand_in(), {"sleep", "30000"}});
    ASSERT_TRUE(child) << child.error().message;
    child->kill();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_FALSE(status->success());
}

// Killing a launcher ends the worker it started too.
TEST(Win32Process, KillEndsTheChildsWholeTree) {
    TempDir dir;
    const std::string ticks = dir.file("worker.raw");
    auto child = Child::spawn({stand_in(), {"launch", stand_in(), "ticks", ticks}});
    ASSERT_TRUE(child) << child.error().message;
    // Up to 200 waits of 50 ms, so 10 seconds, for the worker to make its file, a sign it is
    // running.
    for (int i = 0; i < 200 && !std::filesystem::exists(nimbrel::test::native_path(ticks)); ++i) ::Sleep(50);
    ASSERT_TRUE(std::filesystem::exists(nimbrel::test::native_path(ticks)));
    child->kill();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    ::Sleep(300);
    auto before = nimbrel::test::read_bytes(ticks).size();
    ::Sleep(1000);
    EXPECT_EQ(nimbrel::test::read_bytes(ticks).size(), before) << "the worker went on";
}

TEST(Win32Process, PipesAreNotInheritedByOtherChildren) {
    auto first = Child::spawn({cmd_exe(), {"/d", "/c", "echo done"}});
    ASSERT_TRUE(first);
    // The second child starts while the first one's pipes are open. If it inherited their write
    // ends, the first one's stdout would not reach its end until the second exited, about 5
    // seconds later.
    auto second = Child::spawn({stand_in(), {"sleep", "5000"}});
    ASSERT_TRUE(second);
    std::string out;
    for (;;) {
        auto chunk = first->read_out();
        ASSERT_TRUE(chunk);
        // An empty chunk marks the end of the stream, once every write end is closed.
        if (chunk->empty()) break;
        out += *chunk;
    }
    EXPECT_EQ(out, "done\r\n");
    second->kill();
}

TEST(Win32Fs, FileIdIsOneForEveryNameOfAFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    auto plain = file_id(dir.file("sub"));
    ASSERT_TRUE(plain) << plain.error().message;
    // The other spelling adds a "." segment, changes case and ends in a separator, yet names the
    // same folder.
    std::string other_spelling = dir.file(".") + "\\SUB\\";
    EXPECT_EQ(*file_id(other_spelling), *plain);
    std::filesystem::create_directory(dir.path() / "sub2");
    EXPECT_NE(*file_id(dir.file("sub2")), *plain);
    EXPECT_EQ(file_id(dir.file("missing")).error().kind, ErrorKind::not_found);
}

TEST(Win32Fs, NamesFitUpTo255Utf16Units) {
    // name_fits counts UTF-16 units: 255 'a' fit and 256 do not.
    EXPECT_TRUE(name_fits(std::string(255, 'a')));
    EXPECT_FALSE(name_fits(std::string(256, 'a')));
    std::string chinese;
    // Each "视" is 3 bytes in UTF-8 but one UTF-16 unit, so 255 of them fit even at 765 bytes, and
    // 256 do not.
    for (int i = 0; i < 255; ++i) chinese += "视";  // 765 bytes, 255 units
    EXPECT_TRUE(name_fits(chinese));
    EXPECT_FALSE(name_fits(chinese + "视"));
}

TEST(Win32Desktop, RevealStartsExplorerByItsFullPathWithOneSelectArgument) {
    // Explorer is named by its full path in the Windows folder. The target becomes part of one
    // "/select," argument, with its '/' turned into '\'.
    CommandLine command = win32::reveal_command("C:/Media/my clip.mp4");
    wchar_t buffer[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    std::string windows = std::filesystem::path(std::wstring(buffer, n)).string();
    EXPECT_EQ(command.program, join_path(windows, "explorer.exe"));
    EXPECT_EQ(command.args, (std::vector<std::string>{"/select,C:\\Media\\my clip.mp4"}));
    // Quoted only where a space or a tab asks for it.
    EXPECT_EQ(win32::command_line_text(command), command.program + " \"/select,C:\\Media\\my clip.mp4\"");
    EXPECT_EQ(win32::command_line_text(win32::reveal_command("C:\\a.mp4")), command.program + " /select,C:\\a.mp4");
}

TEST(Win32Update, InstallerIsMsiexecFromTheSystemFolderInPassiveMode) {
    wchar_t buffer[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    std::string windows = std::filesystem::path(std::wstring(buffer, n)).string();
    std::string msiexec = join_path(join_path(windows, "System32"), "msiexec.exe");
    // The two spellings of msiexec's folder are compared through path_key, so case and separators
    // do not matter.
    EXPECT_EQ(path_key(msiexec), path_key(join_path(system_folder(), "msiexec.exe")));

    struct Case {
        std::string package, package_arg, line_tail;
    };
    const Case cases[] = {
        {"C:\\Apps\\nimbrel.msi", "C:\\Apps\\nimbrel.msi", " /i C:\\Apps\\nimbrel.msi /passive"},
        {"C:/Program Files/Nimbrel/update 1.msi", "C:\\Program Files\\Nimbrel\\update 1.msi",
         " /i \"C:\\Program Files\\Nimbrel\\update 1.msi\" /passive"},
        {"D:\\用户\\更新包.msi", "D:\\用户\\更新包.msi", " /i D:\\用户\\更新包.msi /passive"},
        // A backslash before the closing quote is doubled, so the quote still ends the argument.
        {"C:\\my dir\\", "C:\\my dir\\", " /i \"C:\\my dir\\\\\" /passive"},
    };
    for (const auto& c : cases) {
        // Each package path has its '/' turned into '\'. The command line quotes it only for a
        // space or tab, so non-ASCII names stay bare.
        CommandLine command = win32::install_command(c.package);
        EXPECT_EQ(command.program, msiexec);
        EXPECT_EQ(command.args, (std::vector<std::string>{"/i", c.package_arg, "/passive"})) << c.package;
        EXPECT_EQ(win32::command_line_text(command), msiexec + c.line_tail) << c.package;
    }
}

// Nothing is started, and the program goes on, when the package's path names no file.
TEST(Win32Update, InstallFailsWithoutEndingTheProgram) {
    // The length 9 keeps the NUL inside "C:\\a\0.msi". The call must fail, and the test reaching
    // its end shows the program went on.
    auto installed = install_update_package(std::string("C:\\a\0.msi", 9), "C:\\nimbrel.exe");
    ASSERT_FALSE(installed);
}

TEST(Win32Update, PackageFileIsNewPrivateAndRemovedUnlessKept) {
    TempDir dir;
    std::string p = dir.file("更新 包.msi");
    {
        auto file = PackageFile::create(p);
        ASSERT_TRUE(file) << file.error().message;
        auto again = PackageFile::create(p);
        ASSERT_FALSE(again);  // never opens what is there
        EXPECT_EQ(again.error().kind, ErrorKind::already_exists);
        // 3 + 100000 = 100003 bytes are written. finish comes before the file is read back.
        ASSERT_TRUE(file->write("MSI"));
        ASSERT_TRUE(file->write(std::string(100000, 'x')));
        ASSERT_TRUE(file->finish());
        EXPECT_EQ(read_file(p)->size(), 100003u);

        // Only the user and the system may open it.
        std::string text = access_list(p);
        std::string user = current_user_sid();
        // The access entries start at the first '('. If there is none, std::min keeps the position
        // at text.size() and the substring is empty, which fails the check. The user and SY
        // entries may come in either order.
        std::string aces = text.substr(std::min(text.find('('), text.size()));
        EXPECT_TRUE(aces == "(A;;FA;;;" + user + ")(A;;FA;;;SY)" || aces == "(A;;FA;;;SY)(A;;FA;;;" + user + ")") << text;
    }
    // The PackageFile went out of scope without keep, which removes its file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(p)));  // dropped without keep: removed

    {
        auto file = PackageFile::create(p);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->finish());
        // After keep, the file stays when the object goes out of scope.
        file->keep();
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(p)));
    // A missing parent folder fails with not_found.
    EXPECT_EQ(PackageFile::create(dir.file("no such folder\\x.msi")).error().kind, ErrorKind::not_found);
}

// Protected, so nothing the folder passes on is added to it later.
TEST(Win32Update, PackageFileTakesNothingFromItsFolder) {
    TempDir dir;
    std::string p = dir.file("x.msi");
    auto file = PackageFile::create(p);
    ASSERT_TRUE(file) << file.error().message;
    std::string text = access_list(p);
    // "P" right after "D:" marks the DACL protected against entries passed down from the folder.
    if (!text.starts_with("D:P(") && nimbrel::test::under_wine())
        GTEST_SKIP() << "Wine keeps no protected flag on a file's access list: " << text;
    EXPECT_TRUE(text.starts_with("D:P(")) << text;
}

// A child's wait fails as cancelled only when end_children ended it: not when it exits or ends by
// itself (terminated with 1 too, the code end_children gives), not when Child::kill ends it, and
// not when it had ended by itself and end_children came before it was waited for.
TEST(Win32Process, OnlyAChildThatEndChildrenEndedSaysSo) {
    TempDir dir;
    const std::string exits = nimbrel::test::place_fake_tool(dir.path() / "exits", "tool", {.exit_code = 3});
    const std::string dies = nimbrel::test::place_fake_tool(dir.path() / "dies", "tool", {.killed = true});
    const std::string died = nimbrel::test::place_fake_tool(dir.path() / "died", "tool", {.killed = true});
    // waiting starts a child that sleeps 30 seconds. to_its_end runs a tool to its end and keeps
    // only its status or error.
    auto waiting = [] { return Child::spawn({stand_in(), {"sleep", "30000"}}); };
    using Run = std::function<std::expected<ExitStatus, platform::Error>()>;
    auto to_its_end = [](const std::string& tool) -> std::expected<ExitStatus, platform::Error> {
        auto run = run_captured({tool, {}});
        if (!run) return std::unexpected(run.error());
        return run->status;
    };
    struct Case {
        const char* label;
        Run run;
        int code;
        bool ended;
    } cases[] = {
        {"ended by end_children as it waits",
         [&] {
             auto child = waiting();
             if (!child) return std::expected<ExitStatus, platform::Error>(std::unexpected(child.error()));
             // Made after the spawn and before the wait, so, as the label says, end_children comes
             // while the child is still being waited for.
             nimbrel::test::ChildrenEnded ended;
             return child->wait();
         },
         1, true},
        {"exits with 3", [&] { return to_its_end(exits); }, 3, false},
        {"terminates itself with 1", [&] { return to_its_end(dies); }, 1, false},
        {"ended by Child::kill",
         [&] {
             auto child = waiting();
             if (!child) return std::expected<ExitStatus, platform::Error>(std::unexpected(child.error()));
             child->kill();
             return child->wait();
         },
         1, false},
        {"ended by itself, waited for after end_children",
         [&] {
             auto child = Child::spawn({died, {}});
             if (!child) return std::expected<ExitStatus, platform::Error>(std::unexpected(child.error()));
             // Ended, and not yet waited for, so still counted as running when end_children comes.
             const auto pid = static_cast<DWORD>(nimbrel::test::recorded_run_pid(dir.path() / "died"));
             if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid)) {
                 ::WaitForSingleObject(process, INFINITE);
                 ::CloseHandle(process);
             }
             nimbrel::test::ChildrenEnded ended;
             return child->wait();
         },
         1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto status = c.run();
        // Only the case ended by end_children must fail with cancelled. Every other case must
        // return its status with the expected code.
        if (c.ended) {
            ASSERT_FALSE(status) << "ended by the program, yet it has a status";
            EXPECT_EQ(status.error().kind, ErrorKind::cancelled);
            continue;
        }
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(status->code, c.code);
        EXPECT_FALSE(status->signalled);
    }
}

// A cancel ends at once the children started with it and no other; while raised it refuses to
// start one, and once cleared they start again.
TEST(Win32Process, ACancelEndsTheChildrenStartedWithItAndNoOther) {
    platform::Cancel cancel, other;
    // Each child is tied to its own Cancel, so raising one must reach only the children started
    // with it.
    auto with = Child::spawn({.program = stand_in(), .args = {"sleep", "30000"}, .cancel = &cancel});
    auto beside = Child::spawn({.program = stand_in(), .args = {"sleep", "30000"}, .cancel = &other});
    ASSERT_TRUE(with && beside);
    cancel.raise();
    auto ended = with->wait();
    ASSERT_FALSE(ended) << "ended by its cancel, yet it has a status";
    EXPECT_EQ(ended.error().kind, ErrorKind::cancelled);
    // While cancel is raised, a run tied to it is refused before anything starts, with
    // ERROR_CANCELLED as its code.
    auto refused = run_captured({.program = cmd_exe(), .args = {"/d", "/c", "exit 0"}, .cancel = &cancel});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, static_cast<int>(ERROR_CANCELLED));
    EXPECT_TRUE(run_captured({.program = cmd_exe(), .args = {"/d", "/c", "exit 0"}, .cancel = &other}));
    // beside is still running, which shows the other cancel left it alone. Killing it gives exit
    // code 1.
    beside->kill();
    auto killed = beside->wait();
    ASSERT_TRUE(killed) << killed.error().message;
    EXPECT_EQ(killed->code, 1);
    // Once cleared, the same Cancel lets a run start again, and its own exit code 4 comes through.
    cancel.clear();
    auto again = run_captured({.program = cmd_exe(), .args = {"/d", "/c", "exit 4"}, .cancel = &cancel});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->status.code, 4);
}

// The end of the program: running children are killed, no new one starts until the program goes
// on after all, detached ones still do.
TEST(Win32Process, ChildrenEndWithTheProgram) {
    // The body runs in a separate process, so the process-wide effect of end_children cannot reach
    // later tests if a step fails before resume_children. Exit codes 1 to 5 tell which step
    // failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto child = Child::spawn({stand_in(), {"sleep", "30000"}});
            if (!child) std::_Exit(1);
            end_children();
            auto status = child->wait();
            if (status || status.error().kind != ErrorKind::cancelled) std::_Exit(2);
            auto refused = run_captured({cmd_exe(), {"/d", "/c", "exit 0"}});
            if (refused || refused.error().kind != ErrorKind::cancelled || refused.error().code != ERROR_CANCELLED)
                std::_Exit(3);
            if (!spawn_detached({cmd_exe(), {"/d", "/c", "exit 0"}})) std::_Exit(4);
            // The program goes on after all (a failed restart): children start again.
            resume_children();
            auto again = run_captured({cmd_exe(), {"/d", "/c", "echo again"}});
            if (!again || again->out != "again\r\n") std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A child also dies when its program dies without calling end_children: the job closes with it.
TEST(Win32Process, AChildDiesWithItsProgram) {
    // The death test runs this body again in a new process: the file's name travels with it.
    TempDir dir;
    // As above, the file's path is passed to the re-run process through the environment, so both
    // processes look at one file.
    const char* given = std::getenv("NIMBREL_TEST_TICKS");
    const std::string ticks = given ? given : dir.file("orphan.raw");
    ::_putenv_s("NIMBREL_TEST_TICKS", ticks.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // FFmpeg's -re writes frames in real time for 60 seconds. TerminateProcess ends the process
    // with code 7, the code ExitedWithCode(7) expects, without end_children or any destructor.
    EXPECT_EXIT(
        {
            // FFmpeg writing a raw video in real time for a minute, as an orphaned encode would.
            auto child = Child::spawn({nimbrel::test::ffmpeg_path(),
                                       {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                        "testsrc=size=64x48:rate=25", "-t", "60", "-f", "rawvideo", "-y", ticks}});
            if (!child) std::_Exit(1);
            for (int i = 0; i < 200 && !std::filesystem::exists(nimbrel::test::native_path(ticks)); ++i) ::Sleep(50);
            ::TerminateProcess(::GetCurrentProcess(), 7);  // no destructor, no end_children
        },
        ::testing::ExitedWithCode(7), "");
    // A frame is 64 × 48 × 3 = 9216 bytes, about 230 KB a second at 25 frames. After 1.5 s for the
    // child to end, 3.5 s more with no growth shows it died with its program.
    ASSERT_TRUE(std::filesystem::exists(nimbrel::test::native_path(ticks)));
    ::Sleep(1500);
    auto before = nimbrel::test::read_bytes(ticks).size();
    ::Sleep(3500);
    EXPECT_EQ(nimbrel::test::read_bytes(ticks).size(), before) << "the child went on writing";
}

// The job's folder is held without delete sharing: nobody can rename or remove it (nor put a
// junction in its place) while it is held; the job removes it by its handle at the end.
TEST(HeldFolder, HeldFolderCanNeitherBeRenamedNorRemovedUntilLetGo) {
    TempDir dir;
    auto parent = HeldFolder::open(dir.path().string());
    ASSERT_TRUE(parent);
    auto held = HeldFolder::make_private(*parent, "work");
    ASSERT_TRUE(held) << held.error().message;
    // Both names are taken in their verbatim form, so the system's own rename and removal are
    // tried directly on the held folder.
    auto work = win32::system_path(dir.file("work"));
    auto moved = win32::system_path(dir.file("moved"));
    ASSERT_TRUE(work && moved);
    EXPECT_FALSE(::MoveFileExW(work->c_str(), moved->c_str(), 0));
    EXPECT_FALSE(::RemoveDirectoryW(work->c_str()));
    EXPECT_TRUE(held->is_named(*parent, "work"));
    // tool_name gives an entry's path in verbatim form, starting "\\?\".
    EXPECT_TRUE(held->tool_name("a.jpg").starts_with("\\\\?\\")) << held->tool_name("a.jpg");

    ASSERT_TRUE(held->create_exclusive("a.jpg"));
    ASSERT_TRUE(held->move("a.jpg", *parent, "out.jpg")) << "entries still move out of a held folder";
    // The held folder is removed by name under its parent. Afterwards only the moved file is left
    // in the temporary folder.
    ASSERT_TRUE(held->remove_from(*parent, "work"));
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"out.jpg"});
}
