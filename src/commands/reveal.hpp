#pragma once
// Reveal-in-folder on a freedesktop desktop: the file manager's ShowItems call over D-Bus, and
// the default opener on the parent folder when that call fails.
#include <expected>
#include <string>

namespace nimbrel {

// The programs that do the showing, by full path (never looked up through PATH).
struct RevealPrograms {
    std::string dbus_call = "/usr/bin/gdbus";
    std::string opener = "/usr/bin/xdg-open";
};

// Starts the file manager on `path` (an existing file or folder) and returns at once: nothing
// waits for it, and a background thread reaps it and falls back to the opener when the D-Bus
// call fails. Errors only when neither program can be started: the system's error text.
std::expected<void, std::string> reveal_path(const std::string& path, const RevealPrograms& programs = {});

// The D-Bus argument naming one file: a file:// URI with every byte outside the unreserved set
// and "/" percent-encoded, so the text is safe inside a quoted D-Bus literal.
std::string file_uri(const std::string& absolute_path);

}  // namespace nimbrel
