#pragma once
// The updater component: asks the update server for the latest release, keeps a newer one under
// an id, and on the page's word downloads its package beside the executable, verifies it against
// the built-in key and installs it. The page only ever hands back an id: addresses and
// signatures never come from it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/error.hpp"
#include "platform/update.hpp"
#include "settings/settings.hpp"
#include "shell/http.hpp"
#include "shell/minisign.hpp"
#include "shell/release.hpp"

namespace nimbrel::shell {

// The event that carries download progress: {"id", "event": "Started"|"Progress"|"Finished", "data"}.
inline constexpr std::string_view update_progress_event = "updater://download-progress";

struct UpdaterOptions {
    std::string endpoint;          // with {{target}} and {{arch}} still to fill in
    std::string public_key;        // Base64 of a minisign public-key file
    std::string current_version;
    std::string executable;        // the file an update replaces
    EventEmitter* emitter = nullptr;
    HttpOptions http;
    // Progress events are coalesced to at most one per this many milliseconds.
    int progress_interval_ms = 50;
};

// The architecture of this build, as the endpoint names it.
std::string_view build_arch();

class Updater {
public:
    // Fails when the public key doesn't decode: the program must not run without a key to
    // check its updates against.
    static Result<std::unique_ptr<Updater>> create(UpdaterOptions options);

    // The settings of the build, the running executable and the shell's emitter.
    static Result<std::unique_ptr<Updater>> from_settings(const settings::UpdaterSettings& settings,
                                                         std::string_view version, EventEmitter* emitter);

    // The component's operations, "updater:check" and "updater:download_and_install" ({ id }),
    // each answered from a thread of its own.
    void answer_check(std::unique_ptr<Responder> responder);
    void answer_download_and_install(std::string_view args_json, std::unique_ptr<Responder> responder);

    // The bodies, on the calling thread. check: "null" or the update object as JSON. An error's
    // message is the text the page shows.
    Result<std::string> check();
    Result<void> download_and_install(std::uint64_t id);

private:
    explicit Updater(UpdaterOptions options, minisign::PublicKey key)
        : options_(std::move(options)), key_(key) {}
    // The package in a file of its own beside the executable, as long as announced, with the
    // download's progress as events.
    Result<platform::PackageFile> download_package(std::uint64_t id, const Release& release);
    // The package read back, its signature checked against the key and the release, put in
    // place of the executable.
    Result<void> verify_and_install(platform::PackageFile& package, const Release& release);

    UpdaterOptions options_;
    minisign::PublicKey key_;
    std::mutex mutex_;
    std::map<std::uint64_t, Release> releases_;
    std::uint64_t next_id_ = 1;
    std::atomic<bool> installing_{false};
    std::atomic<unsigned> package_count_{0};
};

}  // namespace nimbrel::shell
