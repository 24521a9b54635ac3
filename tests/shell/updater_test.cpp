// The updater against real HTTP(S) servers on 127.0.0.1: a small one in this program for the
// answers and packages, OpenSSL's s_server for a certificate nobody vouches for. Packages are
// signed with Debian's minisign.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "shell/http.hpp"
#include "shell/release.hpp"
#include "shell/updater.hpp"
#include "support/fake_bridge.hpp"
#include "support/base64.hpp"
#include "support/support.hpp"

namespace nimbrel::shell {
namespace {

using test::base64;
using nlohmann::json;
using test::read_bytes;
using test::run_tool;
using test::TempDir;
using test::write_bytes;
using namespace std::chrono_literals;

// One canned answer per path. `stall` sends the head and then nothing.
struct Route {
    // The answer's status code. A path with no route is answered with 404.
    int status = 200;
    std::string body;
    bool length = true;  // send Content-Length; else the body ends with the connection
    // The head announces 100 bytes, one byte is sent, and the connection is then held until the
    // server stops.
    bool stall = false;
    // Sent as a Location header when not empty, for redirects.
    std::string location;
    int chunks = 1;  // the body in this many pieces, `chunk_gap` apart
    std::chrono::milliseconds chunk_gap{10};
};

class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        // Binding port 0 lets the system choose the port, and getsockname reads back the one it
        // chose.
        socklen_t size = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ ends the stalled answers. Shutting down and closing the listener makes the pending
    // accept fail, so serve returns. Workers are joined before the maps they lock are destroyed.
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        for (auto& t : workers_) t.join();
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    // A route can be replaced while the server runs, and the next request to the path gets the new
    // one.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    // A path never requested counts 0.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }

private:
    void serve() {
        while (!stop_) {
            // accept4 fails once the listener is shut down, which ends the loop even if stop_ was
            // still read as false.
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // workers_ is only touched by this thread until the destructor has joined it.
            workers_.emplace_back([this, fd] { answer(fd); });
        }
    }
    void answer(int fd) {
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the head. A request body is never read.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The path is the request line's second word.
        auto start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        // Cut at "?", so "/latest?target=..." is looked up and counted as "/latest".
        path = path.substr(0, path.find('?'));
        Route r;
        {
            std::lock_guard lock(mutex_);
            ++hits_[path];
            auto it = routes_.find(path);
            // The route is copied under the lock, so the answer is sent without holding it.
            r = it == routes_.end() ? Route{.status = 404} : it->second;
        }
        // Connection: close lets a body sent without Content-Length end with the connection.
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        // A stall announces 100 bytes whatever its body, so the client waits for 99 more after the
        // one byte it gets.
        if (r.length || r.stall) head += "Content-Length: " + std::to_string(r.stall ? 100 : r.body.size()) + "\r\n";
        head += "\r\n";
        send_all(fd, head);
        if (r.stall) {
            send_all(fd, "x");
            while (!stop_) std::this_thread::sleep_for(20ms);
        } else {
            // Adding one rounds the piece up: a 4-byte body in 5 chunks goes as 4 one-byte pieces,
            // and a 6-byte body in 1 chunk goes as one piece of 7 that substr cuts to 6.
            std::size_t piece = r.body.size() / static_cast<std::size_t>(r.chunks) + 1;
            for (std::size_t at = 0; at < r.body.size(); at += piece) {
                // The gap comes only between pieces, never before the first one.
                if (at) std::this_thread::sleep_for(r.chunk_gap);
                send_all(fd, std::string_view(r.body).substr(at, piece));
            }
        }
        ::close(fd);
    }
    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE. On an error the rest
            // of the bytes are dropped.
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int listener_ = -1;
    int port_ = 0;
    // Read by the accept loop and by every stalled worker while the destructor sets it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    // Guards routes_ and hits_.
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
};

// A port nobody listens on now, for a server this program starts.
int free_port() {
    // The port is learnt by binding port 0, and the socket is closed again so that the server
    // started later can bind it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// GETs url and returns the status and the body as one text, such as "200 hello", or the failure's
// message. The data receiver returns true so that the whole body is read.
std::expected<std::string, std::string> fetch(const std::string& url, HttpOptions options = {.loopback_http = true}) {
    std::string body;
    auto status = http_get(url, options, {.started = {}, .data = [&](std::string_view b) {
                                              body.append(b);
                                              return true;
                                          }});
    if (!status) return std::unexpected(status.error().message);
    return std::to_string(status->status) + " " + body;
}

TEST(ReleaseAnswer, FormatAndRefusals) {
    auto good = json{{"version", "0.4.0"}, {"notes", "修复"}, {"date", "2026-12-01"},
                     {"package", {{"url", "https://u.example/p"}, {"size", 12}, {"signature", base64("sig file")}}}};
    // A full release answer gives each field, and the signature comes back decoded from Base64.
    auto parsed = parse_release_answer(200, good.dump());
    ASSERT_TRUE(parsed && *parsed) << (parsed ? "" : parsed.error().message);
    EXPECT_EQ((*parsed)->version, "0.4.0");
    EXPECT_EQ((*parsed)->notes, "修复");
    EXPECT_EQ((*parsed)->size, 12u);
    EXPECT_EQ((*parsed)->signature, "sig file");

    // 204 with no body means no update: a value holding an empty release, not an error.
    auto none = parse_release_answer(204, "");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // Notes, date and size may be missing: the notes then read as empty and the size as absent.
    auto without = good;
    without.erase("notes");
    without.erase("date");
    without["package"].erase("size");
    auto minimal = parse_release_answer(200, without.dump());
    ASSERT_TRUE(minimal && *minimal);
    EXPECT_EQ((*minimal)->notes, "");
    EXPECT_FALSE((*minimal)->size);

    // Copies the good answer and applies one edit, so each case differs from a valid answer in one
    // thing.
    auto with = [&](auto edit) {
        json j = good;
        edit(j);
        return j.dump();
    };
    struct Case {
        long status;
        std::string body;
        const char* error;
    } cases[] = {
        {500, "{}", "更新服务器返回错误（HTTP 500），请稍后重试"},
        {200, "not json", "不是 JSON 对象"},
        {200, "[]", "不是 JSON 对象"},
        {200, std::string(100000, '[') + std::string(100000, ']'), "嵌套超过 64 层"},
        {200, with([](json& j) { j.erase("version"); }), "缺少版本号"},
        {200, with([](json& j) { j["version"] = "new"; }), "版本号格式无效"},
        {200, with([](json& j) { j["version"] = "1.2.3-"; }), "版本号格式无效"},
        {200, with([](json& j) { j["notes"] = 3; }), "说明和日期必须是文本"},
        {200, with([](json& j) { j.erase("package"); }), "缺少更新包"},
        {200, with([](json& j) { j["package"].erase("signature"); }), "更新包缺少地址或签名"},
        {200, with([](json& j) { j["package"]["size"] = -1; }), "更新包大小必须是整数字节数"},
        {200, with([](json& j) { j["package"]["signature"] = "%%%"; }), "签名不是 Base64 编码"},
    };
    // Every case must fail, and its message must contain the case's text.
    for (const auto& c : cases) {
        auto r = parse_release_answer(c.status, c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error();
    }
}

TEST(ReleaseAnswer, AddressesAndEndpoint) {
    // Both placeholders are replaced by the target and the architecture.
    EXPECT_EQ(fill_endpoint("https://u.example/api/x?target={{target}}&arch={{arch}}", "linux", "x86_64"),
              "https://u.example/api/x?target=linux&arch=x86_64");
    // HTTPS is allowed to any host, whatever the scheme's letter case. Plain HTTP is allowed only
    // to a loopback host, and only when the second argument is true.
    EXPECT_TRUE(url_allowed("https://u.example/p", false));
    EXPECT_TRUE(url_allowed("HTTPS://u.example/p", false));
    EXPECT_FALSE(url_allowed("http://127.0.0.1:1/p", false));
    EXPECT_TRUE(url_allowed("http://127.0.0.1:1/p", true));
    EXPECT_TRUE(url_allowed("http://localhost/p", true));
    EXPECT_TRUE(url_allowed("http://[::1]:8/p", true));
    for (const char* url : {"http://u.example/p", "http://127.0.0.1.u.example/p", "http://127.0.0.1@u.example/p",
                            "ftp://127.0.0.1/p", "file:///etc/passwd", ""})
        EXPECT_FALSE(url_allowed(url, true)) << url;
}

TEST(Http, RefusesWhatIsNotSafe) {
    LoopbackServer server;
    server.route("/ok", {.body = "hello"});
    server.route("/to-http", {.status = 302, .location = server.url("/ok")});
    EXPECT_EQ(fetch(server.url("/ok")).value_or("?"), "200 hello");
    // Plain HTTP only when the build allows it for loopback.
    auto plain = fetch(server.url("/ok"), {.loopback_http = false});
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("拒绝访问非 HTTPS 地址"), std::string::npos) << plain.error();
    // A redirect may lead only to HTTPS.
    auto redirected = fetch(server.url("/to-http"));
    ASSERT_FALSE(redirected) << *redirected;
    // Neither the refused plain fetch nor the redirect reached /ok, so its one request is the
    // first fetch's.
    EXPECT_EQ(server.requests("/ok"), 1);
}

TEST(Http, IgnoresProxiesOfTheEnvironment) {
    LoopbackServer server;
    server.route("/ok", {.body = "direct"});
    // Every proxy variable points at port 9 on loopback. The fetch must still reach the server
    // directly.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    auto got = fetch(server.url("/ok"));
    // Cleared before the check, so a failing expectation leaves no proxy set for later tests.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    EXPECT_EQ(got.value_or(got.error()), "200 direct");
}

// Only silence ends a transfer: a byte every 1.5 s (well under a byte a second) goes on to its
// end under a 2 s limit, a head followed by nothing fails once the limit has passed.
TEST(Http, OnlySilenceEndsATransfer) {
    LoopbackServer server;
    // "abcd" in 5 chunks goes as four one-byte pieces with three gaps of 1.5 s, about 4.5 s in
    // all.
    server.route("/trickle", {.body = "abcd", .chunks = 5, .chunk_gap = 1500ms});  // a byte each
    server.route("/stall", {.stall = true});
    const HttpOptions options{.loopback_http = true, .stall_timeout = 2s};
    auto trickled = fetch(server.url("/trickle"), options);
    EXPECT_EQ(trickled.value_or(trickled.error()), "200 abcd");

    // Only the stalled fetch is timed.
    auto begun = std::chrono::steady_clock::now();
    auto stalled = fetch(server.url("/stall"), options);
    auto waited = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(stalled);
    // No sooner than the limit, so a stall is not cut short, and well under 20 s, so the limit
    // does end it.
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 20s);
    EXPECT_EQ(stalled.error(), "超时: 2 秒内没有收到任何数据");
}

TEST(Http, RefusesACertificateNobodyVouchesFor) {
    TempDir dir;
    run_tool("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("key.pem"),
                                  "-out", dir.file("cert.pem"), "-days", "1", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1"});
    std::string port = std::to_string(free_port());
    auto server = platform::Child::spawn({"/usr/bin/openssl", {"s_server", "-accept", "127.0.0.1:" + port, "-cert",
                                                               dir.file("cert.pem"), "-key", dir.file("key.pem"), "-www",
                                                               "-quiet"}});
    ASSERT_TRUE(server);
    std::expected<std::string, std::string> got = std::unexpected(std::string());
    // Retries every 100 ms for up to 5 s while the error contains "onnect", which matches
    // "connect" with either case of its first letter as the server comes up. Any other result ends
    // the loop.
    for (int i = 0; i < 50; ++i) {
        got = fetch("https://127.0.0.1:" + port + "/");
        if (got || got.error().find("onnect") == std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    // The server is stopped before the asserts, so a failing assert does not leave it running.
    server->kill();
    (void)server->wait();
    ASSERT_FALSE(got) << *got;
    EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
}

// An update server with one release, a program to replace and the key pair it is signed with.
struct UpdateFixture {
    TempDir dir;
    LoopbackServer server;
    test::FakeEmitter emitter;
    std::string public_key;
    std::string secret;
    std::string executable;
    const std::string old_program = "#!/bin/sh\necho old\n";

    UpdateFixture() {
        // A fresh passwordless key pair for each fixture. The public key is held as the .pub file
        // in Base64.
        run_tool("/usr/bin/minisign", {"-G", "-W", "-p", dir.file("k.pub"), "-s", dir.file("k.key")});
        public_key = base64(read_bytes(dir.file("k.pub")));
        secret = dir.file("k.key");
        // The app folder holds the executable and a folder named exiftool, the only two names the
        // tests expect to find there after an install or a refusal.
        std::filesystem::create_directory(dir.path() / "app");
        std::filesystem::create_directory(dir.path() / "app" / "exiftool");
        executable = dir.file("app/nimbrel");
        // The old program is written with mode 0751, which an install must keep.
        write_bytes(executable, old_program);
        ::chmod(executable.c_str(), 0751);
    }
    // Signs package with comment as its trusted comment and returns the signature file's text. The
    // old signature is removed first so that only this run's output is read.
    std::string sign(const std::string& package, const std::string& comment) {
        write_bytes(dir.file("pkg"), package);
        std::filesystem::remove(dir.file("pkg.minisig"));
        run_tool("/usr/bin/minisign",
                 {"-S", "-s", secret, "-m", dir.file("pkg"), "-x", dir.file("pkg.minisig"), "-t", comment});
        return read_bytes(dir.file("pkg.minisig"));
    }
    // Publishes `served` as the package, signed as `signed_bytes` for the release `signed_for`
    // (by default the version announced), as the release steps sign.
    void publish(const std::string& version, const std::string& served, const std::string& signed_bytes,
                 std::optional<std::uint64_t> size, std::optional<std::string> signed_for = std::nullopt) {
        // The trusted comment is "nimbrel " followed by the version, and the updater compares it
        // with the version announced.
        json package = {{"url", server.url("/pkg")},
                        {"signature", base64(sign(signed_bytes, "nimbrel " + signed_for.value_or(version)))}};
        // Size is sent only when given, so a test can leave it out.
        if (size) package["size"] = *size;
        server.route("/latest", {.body = json{{"version", version}, {"notes", "说明"}, {"date", "2026-12-16"},
                                              {"package", package}}.dump()});
        // The package is sent without Content-Length, so the download ends when the connection
        // closes.
        server.route("/pkg", {.body = served, .length = false});
    }
    // An updater at version 0.3.0 for the fixture's server, key, executable and emitter. A failing
    // create is reported as a test failure.
    std::unique_ptr<Updater> updater(HttpOptions http = {.loopback_http = true}) {
        auto made = Updater::create({.endpoint = server.url("/latest?target={{target}}&arch={{arch}}"),
                                     .public_key = public_key,
                                     .current_version = "0.3.0",
                                     .executable = executable,
                                     .emitter = &emitter,
                                     .http = http});
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }
    std::vector<std::string> app_files() { return test::list_names(dir.path() / "app"); }
};

// Runs a check and returns the id its answer carries, the id download_and_install takes.
std::uint64_t checked_id(Updater& updater) {
    auto update = updater.check();
    EXPECT_TRUE(update) << update.error();
    // No update or a failed check parses as JSON null, which is not an object, so the id returned
    // is 0.
    auto j = json::parse(update.value_or("null"));
    EXPECT_TRUE(j.is_object()) << j;
    return j.is_object() ? j["id"].get<std::uint64_t>() : 0;
}

TEST(Http, AReceiverThatSaysNoStopsTheTransferAsStopped) {
    LoopbackServer server;
    server.route("/body", {.body = "abcdef"});
    int calls = 0;
    // The first call returns false (calls becomes 1, and 1 > 1 is false), so the transfer stops
    // with no second call and ends as stopped, not as failed.
    auto by_data = http_get(server.url("/body"), {.loopback_http = true},
                            {.started = {}, .data = [&](std::string_view) { return ++calls > 1; }});
    ASSERT_TRUE(by_data);
    EXPECT_EQ(by_data->how, HttpEnd::How::stopped);
    EXPECT_EQ(calls, 1);
    // A started callback that returns false stops the transfer before any body.
    auto by_head = http_get(server.url("/body"), {.loopback_http = true},
                            {.started = [](long, std::optional<std::uint64_t>) { return false; }, .data = {}});
    ASSERT_TRUE(by_head);
    EXPECT_EQ(by_head->how, HttpEnd::How::stopped);
    // A failure of the fetch itself is no stop, whatever its text.
    auto refused = http_get(server.url("/body"), {.loopback_http = false}, {});
    ASSERT_FALSE(refused);
    // Plain HTTP with loopback HTTP off is an error of kind refused.
    EXPECT_EQ(refused.error().kind, Error::Kind::refused);

    // The updater tells an answer it stopped reading from one it could not fetch.
    UpdateFixture f;
    // 1,048,577 bytes, one over 1 << 20. The check reports the answer as too large rather than as
    // a failed fetch.
    f.server.route("/latest", {.body = std::string((1 << 20) + 1, ' ')});
    auto too_large = f.updater()->check();
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message, "更新服务器的应答过大，已丢弃");
}

TEST(Updater, AKeyThatDoesNotDecodeFailsTheRegistration) {
    // Both an empty key and the second key text must make create fail.
    for (const char* key : {"", "bm90IGEga2V5"}) {
        auto made = Updater::create({.endpoint = "https://u.example/x", .public_key = key, .current_version = "0.3.0"});
        EXPECT_FALSE(made) << key;
    }
}

TEST(Updater, CheckAnswersNewerReleasesOnly) {
    UpdateFixture f;
    auto updater = f.updater();
    // Announces 0.4.0 with a 3-byte package.
    f.publish("0.4.0", "new", "new", 3);
    auto update = updater->check();
    ASSERT_TRUE(update) << update.error();
    auto j = json::parse(*update);
    EXPECT_EQ(j["version"], "0.4.0");
    EXPECT_EQ(j["body"], "说明");
    EXPECT_EQ(j["date"], "2026-12-16");
    EXPECT_EQ(j["currentVersion"], "0.3.0");
    // rawJson carries the server's answer as it came.
    EXPECT_EQ(j["rawJson"]["package"]["size"], 3);
    EXPECT_TRUE(j["id"].is_number_unsigned());

    // The same version, an older one and a pre-release of the current one all answer the text
    // null.
    for (const char* version : {"0.3.0", "0.2.1", "0.3.0-rc.1"}) {
        f.publish(version, "x", "x", 1);
        EXPECT_EQ(updater->check().value_or("?"), "null") << version;
    }
    // 204 with no body is also no update.
    f.server.route("/latest", {.status = 204, .length = false});
    EXPECT_EQ(updater->check().value_or("?"), "null");
    // An HTTP error fails the check with the status in its message.
    f.server.route("/latest", {.status = 500, .body = "boom"});
    auto failed = updater->check();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "更新服务器返回错误（HTTP 500），请稍后重试");
    // Text that is not JSON fails the check.
    f.server.route("/latest", {.body = "{not json"});
    EXPECT_FALSE(updater->check());
    EXPECT_FALSE(updater->download_and_install(999)) << "an id the updater never gave";
}

// An answer the size limit lets through but nested past any answer's need: the check fails and
// the program goes on, however deep it is and wherever the nesting sits.
TEST(Updater, AnAnswerNestedTooDeepFailsTheCheck) {
    UpdateFixture f;
    auto updater = f.updater();
    // nested(2) gives "[[]]": that many opening brackets, then as many closing ones.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto release = [&](const std::string& extra) {
        return R"({"version":"0.4.0","package":{"url":")" + f.server.url("/pkg") + R"(","signature":")" +
               base64("sig") + R"("},"extra":)" + extra + "}";
    };
    struct Case {
        std::string name, body;
        bool fails;
    } cases[] = {
        {"100,000 brackets", nested(100000), true},
        {"a release with a member 100,000 deep", release(nested(100000)), true},
        {"a release with a member 64 deep", release(nested(64)), true},
        {"a release with a member 63 deep", release(nested(63)), false},
    };
    // Counting the release object as one level, 63 brackets make 64 levels and pass, while 64
    // brackets make 65 and fail.
    for (const auto& c : cases) {
        f.server.route("/latest", {.body = c.body});
        auto checked = updater->check();
        if (!c.fails) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().message, "更新服务器的应答不是有效的版本信息: 嵌套超过 64 层")
            << c.name;
    }
    // Through the component, as the page asks.
    f.server.route("/latest", {.body = nested(100000)});
    // A responder to hand to the component and a slot to wait on for its answer.
    auto call = test::pending_call();
    updater->answer_check(std::move(call.responder));
    auto answer = call.slot->wait(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    // The page's call is rejected with the check's message.
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->text, "更新服务器的应答不是有效的版本信息: 嵌套超过 64 层");

    auto install = test::pending_call();
    // An id nested 100,000 deep is refused as invalid arguments, and no download is started.
    updater->answer_download_and_install(R"({"id":)" + nested(100000) + "}", std::move(install.responder));
    auto refused = install.slot->wait(std::chrono::seconds(5));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->resolved);
    EXPECT_EQ(refused->text, "invalid args for command updater:download_and_install: expected { id: number }");
}

TEST(Updater, AGoodPackageReplacesTheExecutableWithItsPermissions) {
    UpdateFixture f;
    auto updater = f.updater();
    // A package of over 300,000 bytes, likely to arrive in more than one chunk.
    const std::string program = "#!/bin/sh\necho new\n" + std::string(300000, '#');
    f.publish("0.4.0", program, program, program.size());
    auto done = updater->download_and_install(checked_id(*updater));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_bytes(f.executable), program);
    struct stat st {};
    ::stat(f.executable.c_str(), &st);
    // The new file keeps the old executable's mode of 0751.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // No temporary download file is left beside the executable.
    EXPECT_EQ(f.app_files(), (std::vector<std::string>{"exiftool", "nimbrel"}));

    // Started comes first with the content length, Finished comes last, and the Progress events in
    // between sum to the package's size.
    auto events = f.emitter.events(update_progress_event);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(json::parse(events.front().payload)["event"], "Started");
    EXPECT_EQ(json::parse(events.front().payload)["data"]["contentLength"], program.size());
    EXPECT_EQ(json::parse(events.back().payload)["event"], "Finished");
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        auto e = json::parse(events[i].payload);
        EXPECT_EQ(e["event"], "Progress");
        sum += e["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, program.size());
}

TEST(Updater, ProgressOfASlowDownloadComesAtMostTwentyTimesASecond) {
    UpdateFixture f;
    auto updater = f.updater();
    // A package of 61,450 bytes, sent in 60 pieces 10 ms apart with no size announced.
    const std::string program = "#!/bin/sh\n" + std::string(60 * 1024, '#');
    f.publish("0.4.0", program, program, std::nullopt);
    f.server.route("/pkg", {.body = program, .length = false, .chunks = 60});
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(updater->download_and_install(checked_id(*updater)));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    auto events = f.emitter.events(update_progress_event);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(json::parse(events.front().payload)["data"], json::object()) << "no size: no contentLength";
    // Every event but Started and Finished.
    std::size_t progress = events.size() - 2;
    EXPECT_GE(progress, 2u);
    // At most one Progress per 50 ms plus two: a download of 600 ms allows 600 / 50 + 2 = 14.
    EXPECT_LE(progress, static_cast<std::size_t>(elapsed.count() / 50 + 2)) << elapsed.count() << " ms";
}

// What waits is sent once its interval has passed, not only when the next chunk comes: a
// download that stalls after a first chunk shows that chunk at once.
TEST(Updater, ProgressThatWaitsIsSentWithoutTheNextChunk) {
    UpdateFixture f;
    // Ends a download that stays silent for 1.5 s.
    auto updater = f.updater({.loopback_http = true, .stall_timeout = 1500ms});
    f.publish("0.4.0", "x", "x", 100);
    f.server.route("/pkg", {.stall = true});  // the head, one byte, then nothing
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
    // The mutex guards seen against whichever thread emits the event.
    f.emitter.on_event = [&](const test::Event& e) {
        std::lock_guard lock(mutex);
        seen.emplace_back(json::parse(e.payload)["event"], std::chrono::steady_clock::now());
    };
    auto done = updater->download_and_install(checked_id(*updater));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("1500 毫秒内没有收到任何数据"), std::string::npos) << done.error();
    std::lock_guard lock(mutex);
    // Only Started and one Progress: the download fails, so no Finished follows.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "Started");
    EXPECT_EQ(seen[1].first, "Progress");
    EXPECT_EQ(json::parse(f.emitter.events(update_progress_event)[1].payload)["data"]["chunkLength"], 1);
    // The Progress for the one byte comes within 500 ms of Started, long before the 1.5 s limit
    // ends the download.
    EXPECT_LT(seen[1].second - seen[0].second, 500ms);
    EXPECT_EQ(f.app_files(), (std::vector<std::string>{"exiftool", "nimbrel"}));
}

// The version is bound to the signature: a package signed as one release and announced as a
// newer one (an old build replayed) is refused like a bad signature; a "v" before the version is
// shown once.
TEST(Updater, APackageSignedForAnotherVersionIsRefused) {
    UpdateFixture f;
    auto updater = f.updater();
    const std::string old_build = "#!/bin/sh\necho 0.4.0\n";
    // The package is signed with the comment "nimbrel 0.4.0" but announced as 0.9.5.
    f.publish("0.9.5", old_build, old_build, old_build.size(), "0.4.0");
    auto replayed = updater->download_and_install(checked_id(*updater));
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().message,
              "更新包签名无效，已丢弃: 签名的可信注释为 \"nimbrel 0.4.0\"，与版本 0.9.5 不符");
    EXPECT_EQ(read_bytes(f.executable), f.old_program);
    EXPECT_EQ(f.app_files(), (std::vector<std::string>{"exiftool", "nimbrel"}));

    // Announced as v1.0.0 and shown as 1.0.0, but signed for "1.0.0". The comment must match the
    // announced text, so the install is refused.
    f.publish("v1.0.0", old_build, old_build, old_build.size(), "1.0.0");
    auto shown = json::parse(updater->check().value_or("null"));
    ASSERT_TRUE(shown.is_object());
    EXPECT_EQ(shown["version"], "1.0.0");
    EXPECT_FALSE(updater->download_and_install(shown["id"].get<std::uint64_t>())) << "signed for another text";

    // Signed for "v1.0.0", the announced text itself, so the install goes through.
    f.publish("v1.0.0", old_build, old_build, old_build.size());
    auto done = updater->download_and_install(checked_id(*updater));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_bytes(f.executable), old_build);
}

// What a download cut short left beside the executable goes at the next start: our own regular
// files of the pattern, of processes that are gone. Another running copy's download, a link
// (and what it points at), another user's file and other names stay.
TEST(Updater, StaleDownloadsGoAtStartUp) {
    UpdateFixture f;
    // A child that exits at once and is reaped gives the pid of a process that is gone.
    pid_t gone = ::fork();
    if (gone == 0) std::_Exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // Another copy of the program, still running: a child that tells its id.
    const std::string pid_file = f.dir.file("live.pid");
    // The shell writes its own pid, then exec keeps that pid for sleep, so it stays the pid of a
    // running process.
    auto running = platform::Child::spawn({"/bin/sh", {"-c", "echo $$ > '" + pid_file + "'; exec sleep 30"}});
    ASSERT_TRUE(running);
    // Waits up to 500 × 10 ms = 5 s for the whole pid line to be written.
    for (int i = 0; i < 500 && read_bytes(pid_file).find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    std::string live = read_bytes(pid_file);
    // Drops the newline echo put after the pid.
    if (!live.empty()) live.pop_back();
    const std::string dead = std::to_string(gone), mine = std::to_string(::getpid());
    ASSERT_FALSE(live.empty());
    const std::string outside = f.dir.file("outside");
    write_bytes(outside, "precious");
    auto app = [&](const std::string& name) { return f.dir.file("app/" + name); };
    // Dead, live and own pids, a non-numeric suffix, another name and a longer suffix.
    for (const std::string& name : {".nimbrel.update-" + dead + "-0", ".nimbrel.update-" + dead + "-12",
                                    ".nimbrel.update-" + mine + "-0", ".nimbrel.update-" + live + "-0",
                                    ".nimbrel.update-" + dead + "-x", ".other.update-" + dead + "-0",
                                    ".nimbrel.update-" + dead + "-1.keep", ".nimbrel.update-" + dead + "-7"})
        write_bytes(app(name), "partial");
    ::chown(app(".nimbrel.update-" + dead + "-7").c_str(), 65534, 65534);
    // A link and a folder named by the pattern, for a gone process.
    std::filesystem::create_symlink(outside, app(".nimbrel.update-" + dead + "-3"));
    std::filesystem::create_directory(app(".nimbrel.update-" + dead + "-4"));

    // Creating the updater is what clears the stale files.
    auto updater = f.updater();
    running->kill();
    (void)running->wait();
    // Of the names made, only the gone process's -0 and -12 and this process's -0 are removed.
    auto left = f.app_files();
    std::vector<std::string> expected = {".nimbrel.update-" + dead + "-1.keep", ".nimbrel.update-" + dead + "-3",
                                         ".nimbrel.update-" + dead + "-4",      ".nimbrel.update-" + dead + "-7",
                                         ".nimbrel.update-" + dead + "-x",      ".nimbrel.update-" + live + "-0",
                                         ".other.update-" + dead + "-0",        "exiftool",
                                         "nimbrel"};
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    // The link's target keeps its bytes.
    EXPECT_EQ(read_bytes(outside), "precious");
}

TEST(Updater, RefusedPackagesLeaveTheExecutableAndNoFileBehind) {
    struct Case {
        const char* name;
        std::string served, signed_bytes;
        std::optional<std::uint64_t> size;
        const char* error;
    } cases[] = {
        {"tampered", "#!/bin/sh\necho evil\n", "#!/bin/sh\necho new!\n", std::nullopt, "更新包签名无效，已丢弃: 签名与更新包内容不符"},
        {"larger than announced", "#!/bin/sh\necho new\n", "#!/bin/sh\necho new\n", 5, "更新包比更新服务器声明的大，已丢弃"},
        {"smaller than announced", "#!/bin/sh\necho new\n", "#!/bin/sh\necho new\n", 500, "更新包比更新服务器声明的小，已丢弃"},
    };
    // A signature over other bytes, and a package larger or smaller than its announced size, are
    // refused. Each case leaves the old program in place and no download file behind.
    for (const auto& c : cases) {
        UpdateFixture f;
        auto updater = f.updater();
        f.publish("0.4.0", c.served, c.signed_bytes, c.size);
        auto done = updater->download_and_install(checked_id(*updater));
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().message.find(c.error), std::string::npos) << c.name << ": " << done.error();
        EXPECT_EQ(read_bytes(f.executable), f.old_program) << c.name;
        EXPECT_EQ(f.app_files(), (std::vector<std::string>{"exiftool", "nimbrel"})) << c.name;
    }
    UpdateFixture f;
    auto updater = f.updater();
    f.publish("0.4.0", "x", "x", 1);
    std::uint64_t id = checked_id(*updater);
    // After a good check, a 404 for the package fails the install with the status in its message.
    f.server.route("/pkg", {.status = 404, .body = "gone"});
    auto missing = updater->download_and_install(id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "更新包下载失败（HTTP 404），请稍后重试");
    EXPECT_EQ(f.app_files(), (std::vector<std::string>{"exiftool", "nimbrel"}));
}

// A throw in the download (here the shell's emitter, whose page is gone) is answered as a failure
// of the call: the program goes on, the file goes, and the next try is not "being installed".
TEST(Updater, AnExceptionInTheDownloadIsAnsweredAndLeavesNothingSet) {
    UpdateFixture f;
    auto updater = f.updater();
    const std::string program = "#!/bin/sh\necho new\n";
    f.publish("0.4.0", program, program, program.size());
    std::uint64_t id = checked_id(*updater);
    // Installs through the component as the page would, and returns its answer, or a rejection
    // when none comes within 30 s.
    auto install = [&] {
        auto call = test::pending_call();
        updater->answer_download_and_install(json{{"id", id}}.dump(), std::move(call.responder));
        auto answer = call.slot->wait(std::chrono::seconds(30));
        EXPECT_TRUE(answer);
        return answer.value_or(test::Answer{false, "no answer"});
    };
    // Every emit now throws, so the download throws from inside.
    f.emitter.fail(true);
    auto thrown = install();
    EXPECT_FALSE(thrown.resolved);
    // The throw's text comes back after a prefix, as a rejection of the call.
    EXPECT_EQ(thrown.text, "内部错误: no web view");
    EXPECT_EQ(read_bytes(f.executable), f.old_program);
    EXPECT_EQ(f.app_files(), (std::vector<std::string>{"exiftool", "nimbrel"}));

    // With emitting restored, the second install succeeds, so the first left no install in
    // progress.
    f.emitter.fail(false);
    auto again = install();
    EXPECT_TRUE(again.resolved) << again.text;
    EXPECT_EQ(read_bytes(f.executable), program);
}

TEST(Updater, AFolderTheUserCannotWriteFailsWithTheSystemsError) {
    UpdateFixture f;
    // Even root can't create files in /sys.
    auto made = Updater::create({.endpoint = f.server.url("/latest"),
                                 .public_key = f.public_key,
                                 .current_version = "0.3.0",
                                 .executable = "/sys/nimbrel",
                                 .http = {.loopback_http = true}});
    // create succeeds for an executable in a folder it cannot write; the failure comes only at
    // install.
    ASSERT_TRUE(made);
    f.publish("0.4.0", "x", "x", 1);
    // The install fails with the folder and the system's error, errno 13.
    auto done = (*made)->download_and_install(checked_id(**made));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "无法在 /sys 中写入更新包: Permission denied (os error 13)");
    // No request for the package was made, so the folder is tried before the download.
    EXPECT_EQ(f.server.requests("/pkg"), 0);
}

}  // namespace
}  // namespace nimbrel::shell
