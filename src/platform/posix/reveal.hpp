#pragma once
// Reveal-in-folder on a freedesktop desktop: the file manager's ShowItems call over D-Bus, and
// the default opener on the parent folder when that call fails. The programs are a parameter so
// tests can stand in for them.
#include <expected>
#include <string>

#include "platform/error.hpp"

namespace nimbrel::platform::posix {

// The programs that do the showing, by full path (never looked up through PATH).
struct RevealPrograms {
    std::string dbus_call = "/usr/bin/gdbus";
    std::string opener = "/usr/bin/xdg-open";
};

std::expected<void, Error> reveal_with(const std::string& path, const RevealPrograms& programs);

// The D-Bus argument naming one file: a file:// URI with every byte outside the unreserved set
// and "/" percent-encoded, so the text is safe inside a quoted D-Bus literal.
std::string file_uri(const std::string& absolute_path);

}  // namespace nimbrel::platform::posix
