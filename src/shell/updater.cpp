/*
 * The updater asks the endpoint for its release answer, keeps a newer release in a map under a
 * fresh id and hands the page that release as JSON. Later, an id alone brings the release back.
 * The package then streams into a file of its own beside the executable while ProgressEvents
 * reports to the emitter, and its minisign signature and trusted comment are checked before it
 * replaces the executable. The mutex guards the map and the id counter, and an atomic flag lets
 * only one install run at a time. The answer_ methods run each body through answer_on_thread and
 * turn errors and thrown exceptions into the text the page shows.
 */
#include "shell/updater.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/json_input.hpp"
#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/update.hpp"
#include "core/version.hpp"

namespace nimbrel::shell {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// 1 << 20 is 1,048,576 bytes, the most of a release answer check keeps before it stops the
// transfer.
constexpr std::size_t max_answer_bytes = 1 << 20;

// Compact output; invalid UTF-8 in a string is replaced instead of making dump throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Sends "Started", "Progress" and "Finished" for one download, at most one "Progress" per
// interval: the page needs a moving bar, not one event per network read.
class ProgressEvents {
public:
    // A null emitter is allowed: send then does nothing, and the counting still runs.
    ProgressEvents(EventEmitter* emitter, std::uint64_t id, int interval_ms)
        : emitter_(emitter), id_(id), interval_(interval_ms) {}

    void started(std::optional<std::uint64_t> length) {
        json data = json::object();
        if (length) data["contentLength"] = *length;
        send("Started", std::move(data));
        // Starting the clock here makes the first Progress wait a full interval after Started.
        last_ = Clock::now();
    }
    void received(std::size_t bytes) {
        pending_ += bytes;
        tick();
    }
    // Also while nothing arrives: what waits is sent once its interval has passed, so a
    // download that stalls shows what it had.
    void tick() {
        // With a 50 ms interval, reads 10 ms and 30 ms after the last send only add to pending_,
        // and the one at 55 ms sends their sum.
        if (Clock::now() - last_ >= interval_) flush();
    }
    void finished() {
        flush();
        send("Finished", json::object());
    }

private:
    void flush() {
        // Nothing waiting sends nothing, so a download whose last bytes were already sent ends
        // with Finished alone.
        if (pending_ == 0) return;
        send("Progress", json{{"chunkLength", pending_}});
        pending_ = 0;
        last_ = Clock::now();
    }
    void send(const char* event, json data) {
        if (emitter_) emitter_->emit(update_progress_event, dump(json{{"id", id_}, {"event", event}, {"data", std::move(data)}}));
    }

    EventEmitter* emitter_;
    std::uint64_t id_;
    std::chrono::milliseconds interval_;
    Clock::time_point last_{};
    std::uint64_t pending_ = 0;
};

struct PackagePlace {
    std::string folder;
    std::string prefix;  // of the download files' names, before "{pid}-{n}"
};

// Beside the executable, so the final rename stays on one file system.
PackagePlace package_place(const std::string& executable) {
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string is the name;
    // "/opt/x/app" gives the prefix ".app.update-".
    auto slash = executable.rfind('/');
    std::string folder = platform::parent_folder(executable);
    return {folder, "." + executable.substr(slash + 1) + ".update-"};
}

Error write_failed(const std::string& folder, const std::string& reason) {
    return Error::failed("无法在 " + folder + " 中写入更新包: " + reason);
}

Error download_status_failed(long status) {
    return Error::failed("更新包下载失败（HTTP " + std::to_string(status) + "），请稍后重试");
}

// The page's answer to a body's result: an error's message is the text the page shows.
CallAnswer page_answer(Result<std::string> result) {
    if (!result) return std::unexpected(std::move(result.error().message));
    return std::move(*result);
}

// A call's answer when its body threw: `prefix` and what was thrown.
FaultAnswer failed_with(std::string prefix) {
    // The prefix is moved into the lambda, so the answer outlives the caller's string.
    return [prefix = std::move(prefix)](std::string what) -> CallAnswer { return std::unexpected(prefix + what); };
}

}  // namespace

// Chosen at compile time; any other architecture stops the build.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
#error "unknown architecture"
#endif
}

Result<std::unique_ptr<Updater>> Updater::create(UpdaterOptions options) {
    // The key is decoded before anything else, and its decoding error is returned as it is.
    auto key = minisign::decode_public_key(options.public_key);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!http_init()) return failure("网络组件无法启动");
    // At start-up: what a download cut short by a crash left beside the executable goes.
    if (!options.executable.empty()) {
        auto place = package_place(options.executable);
        platform::remove_stale_downloads(place.folder, place.prefix);
    }
    return std::unique_ptr<Updater>(new Updater(std::move(options), *key));
}

Result<std::unique_ptr<Updater>> Updater::from_settings(const settings::UpdaterSettings& settings,
                                                       std::string_view version, EventEmitter* emitter) {
    auto executable = platform::remembered_executable_path();
    if (!executable) return failure("无法确定程序所在位置");
    return create({.endpoint = settings.endpoint,
                   .public_key = settings.public_key,
                   .current_version = std::string(version),
                   .executable = *executable,
                   .emitter = emitter,
                   .http = {.loopback_http = is_loopback_http(settings.endpoint)}});
}

Result<std::string> Updater::check() {
    std::string body;
    auto fetched = http_get(fill_endpoint(options_.endpoint, "linux", build_arch()), options_.http,
                           {.started = {},
                            .data = [&](std::string_view bytes) {
                                body.append(bytes);
                                // Returning false ends the transfer as "stopped"; the body may
                                // hold one read beyond the limit, but it is then discarded.
                                return body.size() <= max_answer_bytes;
                            }});
    if (!fetched)
        return std::unexpected(std::move(fetched.error()).prefixed("无法连接更新服务器，请检查网络后重试: "));
    if (fetched->how == HttpEnd::How::stopped) return refusal("更新服务器的应答过大，已丢弃");
    auto answer = parse_release_answer(fetched->status, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The server answered that there is no release: the page gets "null", not an error.
    if (!*answer) return std::string("null");
    Release& release = **answer;
    auto order = compare_versions(plain_version(release.version), options_.current_version);
    // A version that doesn't compare, or is equal or older (1.2.0 against 1.2.0), is not an update
    // and also answers "null".
    if (!order || *order != std::strong_ordering::greater) return std::string("null");
    // Checked before the release is stored, so an id only ever names a package address that
    // passed.
    if (!url_allowed(release.package_url, options_.http.loopback_http))
        return refusal("更新服务器给出的更新包地址不是 HTTPS: " + release.package_url);

    std::uint64_t id;
    json update;
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1; each newer release found gets a new id, even when it repeats an earlier
        // version.
        id = next_id_++;
        update = json{{"id", id},
                      {"version", std::string(plain_version(release.version))},
                      {"body", release.notes},
                      {"date", release.date},
                      {"currentVersion", options_.current_version},
                      {"rawJson", release.raw}};
        // Moved only after the JSON has copied the fields it needs.
        releases_.emplace(id, std::move(release));
    }
    return dump(update);
}

Result<void> Updater::download_and_install(std::uint64_t id) {
    Release release;
    {
        std::lock_guard lock(mutex_);
        auto it = releases_.find(id);
        if (it == releases_.end()) return refusal("没有编号为 " + std::to_string(id) + " 的更新");
        // Copied while the lock is held, so the download runs without holding the mutex.
        release = it->second;
    }
    // exchange returns the old value: a second caller sees true and is refused, and the flag stays
    // set for the first.
    if (installing_.exchange(true)) return refusal("已有更新正在安装");
    // Cleared however the install ends, a thrown exception included.
    struct Installing {
        std::atomic<bool>& flag;
        ~Installing() { flag = false; }
    } installing{installing_};
    auto package = download_package(id, release);
    if (!package) return std::unexpected(std::move(package.error()));
    return verify_and_install(*package, release);
}

Result<platform::PackageFile> Updater::download_package(std::uint64_t id, const Release& release) {
    auto place = package_place(options_.executable);
    const std::string& folder = place.folder;
    // The same clean-up as at start-up, so only this download's file is left when it begins.
    platform::remove_stale_downloads(place.folder, place.prefix);
    // The process id keeps two running copies apart and the counter keeps one process's downloads
    // apart, as in ".app.update-4242-0".
    std::string path = platform::join_path(folder, place.prefix + std::to_string(platform::process_id()) + "-" +
                                                       std::to_string(package_count_++));
    auto file = platform::PackageFile::create(path);
    if (!file) return std::unexpected(write_failed(folder, file.error().message));

    ProgressEvents events(options_.emitter, id, options_.progress_interval_ms);
    std::uint64_t received = 0;
    // Why a receiver stopped the transfer: set whenever one says no.
    std::optional<Error> stop;
    auto fetched = http_get(
        release.package_url, options_.http,
        {.started =
             [&](long code, std::optional<std::uint64_t> length) {
                 // Any status other than 200 stops the transfer before a byte is written, with the
                 // status kept for the error.
                 if (code != 200) {
                     stop = download_status_failed(code);
                     return false;
                 }
                 // The size the server announced takes precedence over Content-Length for the
                 // progress bar's total.
                 events.started(release.size ? release.size : length);
                 return true;
             },
         .data =
             [&](std::string_view bytes) {
                 received += bytes.size();
                 // With an announced 1000 bytes, a read that brings the count to 1200 is refused
                 // before it is written.
                 if (release.size && received > *release.size) {
                     stop = Error::refused("更新包比更新服务器声明的大，已丢弃");
                     return false;
                 }
                 if (auto written = file->write(bytes); !written) {
                     stop = write_failed(folder, written.error().message);
                     return false;
                 }
                 events.received(bytes.size());
                 return true;
             },
         .tick = [&] { events.tick(); }});
    if (!fetched)
        return std::unexpected(std::move(fetched.error()).prefixed("更新包下载失败，请检查网络后重试: "));
    // A transfer only ends as "stopped" when a receiver returned false, and each one sets stop
    // first.
    if (fetched->how == HttpEnd::How::stopped) return std::unexpected(std::move(*stop));
    if (fetched->status != 200) return std::unexpected(download_status_failed(fetched->status));
    // A package shorter than announced is refused as well; without an announced size, any length
    // passes.
    if (release.size && received != *release.size) return refusal("更新包比更新服务器声明的小，已丢弃");
    if (auto finished = file->finish(); !finished)
        return std::unexpected(write_failed(folder, finished.error().message));
    // Finished is sent only once the file has been completed.
    events.finished();
    return std::move(*file);
}

Result<void> Updater::verify_and_install(platform::PackageFile& package, const Release& release) {
    // The bytes checked are the bytes installed: read back from the file that is renamed.
    auto bytes = platform::read_file(package.path());
    if (!bytes) return failure("无法读取下载的更新包: " + bytes.error().message);
    // The signer vouches for the trusted comment too: it names the release the package is, so
    // a package signed for another version (an old build announced as new) is refused.
    auto comment = minisign::verify(key_, release.signature, *bytes);
    if (!comment) return std::unexpected(std::move(comment.error()).prefixed("更新包签名无效，已丢弃: "));
    // The trusted comment must match exactly what signed_release_comment makes of this release's
    // version.
    if (*comment != signed_release_comment(release.version))
        return refusal("更新包签名无效，已丢弃: 签名的可信注释为 \"" + *comment + "\"，与版本 " + release.version +
                       " 不符");
    if (auto installed = platform::install_update_package(package.path(), options_.executable); !installed)
        return failure("无法替换程序文件 " + options_.executable + ": " + installed.error().message);
    package.keep();
    return {};
}

void Updater::answer_check(std::unique_ptr<Responder> responder) {
    answer_on_thread(std::move(responder), [this] { return page_answer(check()); }, failed_with("内部错误: "));
}

void Updater::answer_download_and_install(std::string_view args_json, std::unique_ptr<Responder> responder) {
    // Text that isn't JSON becomes a null value and is rejected by the check below.
    json args = read_json(args_json).value_or(json());
    auto id = args.is_object() ? args.find("id") : args.end();
    // The id must be an unsigned integer: negative, fractional or string ids are rejected.
    if (!args.is_object() || id == args.end() || !id->is_number_unsigned())
        return responder->reject("invalid args for command updater:download_and_install: expected { id: number }");
    answer_on_thread(
        std::move(responder),
        [this, id = id->get<std::uint64_t>()]() -> CallAnswer {
            auto done = download_and_install(id);
            // The error is passed through page_answer so that its message is what the page shows.
            if (!done) return page_answer(std::unexpected(std::move(done.error())));
            return std::string("null");
        },
        failed_with("内部错误: "));
}

}  // namespace nimbrel::shell
