#pragma once
// What the updater needs of the operating system: a private file to download a package into, the
// removal of those that copies ended mid-download left, and the step that puts a verified package
// in place.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/leftovers.hpp"

namespace nimbrel::platform {

// A new file that no one else can read or have opened before us: created exclusively, 0600 (on
// Windows, open to the user and the system alone), never through a link. Removed again unless
// `keep` is called.
class PackageFile {
public:
    static std::expected<PackageFile, Error> create(const std::string& path);
    PackageFile(PackageFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(std::exchange(other.kept_, true)) {}
    PackageFile& operator=(PackageFile&&) = delete;
    ~PackageFile();

    std::expected<void, Error> write(std::string_view bytes);
    // Flushes the bytes to the disk and closes the file; its bytes can then be read back.
    std::expected<void, Error> finish();
    const std::string& path() const { return path_; }
    // The file has been moved away (installed): nothing to remove.
    void keep() { kept_ = true; }

private:
    PackageFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// Removes the download files named `prefix` + "{pid}-{n}" in `folder` that copies of the program
// left when they ended mid-download, by the rule of remove_leftovers: plain files of this user
// whose process is gone (or is this one, which downloads one package at a time). For the start
// of the program and of each download.
inline void remove_stale_downloads(const std::string& folder, std::string_view prefix) {
    remove_leftovers(folder, {prefix, LeftoverTail::counter, LeftoverKind::file});
}

// Puts the verified package at `package_path` in place of the executable at `executable`: the
// package gets the old executable's permission bits and replaces it in one rename, so the
// folder never holds a half-written program. The folders beside it are not touched.
// On Windows the package is an installer instead: it is started in passive mode and this
// process ends with 0; the call returns only when the installer could not be started.
std::expected<void, Error> install_update_package(const std::string& package_path, const std::string& executable);

}  // namespace nimbrel::platform
