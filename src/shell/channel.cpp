/*
 * Decides what becomes of each command request from the web view: the page and origin checks come
 * first, then method, endpoint and key, then routing. Names containing ':' go to the shell's
 * components after a capability check, others to the engine's handler, and a name neither knows is
 * rejected. A wrong key drops the request by handing the responder back unused.
 */
#include "shell/channel.hpp"

#include "shell/key.hpp"

namespace nimbrel::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // An escape needs two more characters, so a trailing "%4" fails.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL, literal or decoded from "%00", rejects the whole name.
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

bool is_page_of(std::string_view origin, std::string_view uri) {
    if (!uri.starts_with(origin)) return false;
    auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/';
}

bool is_own_page(std::string_view uri, std::string_view dev_origin) {
    return is_app_page(uri) || (!dev_origin.empty() && is_page_of(dev_origin, uri));
}

Delivery Channel::deliver(const AppHandle& app, const IpcRequest& request, std::unique_ptr<Responder> responder) const {
    auto refuse = [&](std::string message) {
        responder->reject(std::move(message));
        return Delivery{Outcome::refused};
    };
    // Only the app's own page in the main window may call; a page elsewhere gets nothing.
    auto own_origin = [&](std::string_view origin) {
        return origin == app_origin || (!options_.dev_origin.empty() && origin == options_.dev_origin);
    };
    // Checked before the method, so a preflight from a foreign page is refused as well; a request
    // without an Origin header passes on the page check alone.
    if (!request.from_main_view || !is_own_page(request.page_uri, options_.dev_origin) ||
        (request.origin && !own_origin(*request.origin)))
        return refuse("command requests are accepted only from the application's own page");
    if (request.method == "OPTIONS") {
        responder->resolve("null");
        return {Outcome::answered_preflight};
    }
    if (request.method != "POST") return refuse("command requests must use POST");
    if (!request.path.starts_with(ipc_prefix)) return refuse("not a command endpoint");
    if (!request.key) return refuse("the command request carries no invoke key");
    // A missing key is refused with a message, while a wrong key is dropped without one.
    if (!same_key(*request.key, options_.key)) return {Outcome::dropped, std::move(responder)};

    // "/__ipc/dialog%3Aopen" decodes to "dialog:open", a component operation.
    auto command = percent_decode(request.path.substr(ipc_prefix.size()));
    if (!command || command->empty()) return refuse("malformed command name");
    std::string_view args = request.body.empty() ? std::string_view("{}") : request.body;

    if (command->find(':') != std::string::npos) {
        if (!options_.capability || !settings::permitted(*options_.capability, *command))
            return refuse(*command + " not allowed. Command not found or not granted by the window's permissions");
        options_.components(*command, args, std::move(responder));
        return {Outcome::component};
    }
    if (options_.commands) {
        responder = options_.commands(app, *command, args, std::move(responder));
        // A responder handed back means the engine doesn't know the name.
        if (!responder) return {Outcome::command};
    }
    responder->reject("command " + *command + " not found");
    return {Outcome::not_found};
}

}  // namespace nimbrel::shell
