#include "shell/page_script.hpp"

#include <nlohmann/json.hpp>

namespace nimbrel::shell {

namespace {

// The key sits in a closure, never on an object the page could enumerate. Everything the call
// goes through is taken before any page script runs, and the request's options have no
// prototype, so a page that replaces fetch or plants getters on Object.prototype sees no key.
// Answers come back as HTTP answers of the command endpoint: 200 carries JSON, anything else
// the message text.
constexpr std::string_view script_template = R"js((function () {
  'use strict';
  var DEV = @DEV@;
  var own = (location.protocol === 'app:' && location.host === 'localhost') || (DEV !== null && location.origin === DEV);
  if (!own || window.__shell) return;
  var KEY = '@KEY@';
  var apply = Reflect.apply, nativeFetch = window.fetch, then = Promise.prototype.then;
  var responseText = Response.prototype.text, responseOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  var stringify = JSON.stringify, parse = JSON.parse, encode = encodeURIComponent, text = String;
  var listeners = new Map();
  function invoke(cmd, args) {
    var body = stringify(args === undefined ? {} : args);
    var headers = { __proto__: null, 'Content-Type': 'application/json', 'X-Invoke-Key': KEY };
    var request = apply(nativeFetch, window, ['app://localhost/__ipc/' + encode(text(cmd)),
      { __proto__: null, method: 'POST', headers: headers, body: body }]);
    return apply(then, request, [function (response) {
      return apply(then, apply(responseText, response, []), [function (answer) {
        if (apply(responseOk, response, [])) return answer === '' ? null : parse(answer);
        throw answer;
      }]);
    }, function (error) {
      throw text(error && error.message ? error.message : error);
    }]);
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var name = String(event);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = { handler: handler };
    set.add(entry);
    return Promise.resolve(function () {
      set.delete(entry);
      if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
    });
  }
  function emit(event, payloadText) {
    var set = listeners.get(event);
    if (!set || set.size === 0) return false;
    var payload = JSON.parse(payloadText);
    Array.from(set).forEach(function (entry) {
      try { entry.handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
    return true;
  }
  Object.defineProperty(window, '__shell', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false, enumerable: false, configurable: false,
  });
})();
)js";

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_script(std::string_view invoke_key, std::string_view dev_origin) {
    std::string out(script_template);
    out.replace(out.find("@DEV@"), 5, dev_origin.empty() ? std::string("null") : js_string(dev_origin));
    // The Z85 alphabet holds no quote or backslash, so the key fits a single-quoted literal.
    out.replace(out.find("@KEY@"), 5, invoke_key);
    return out;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // The payload travels as a string literal and is parsed on the page, so no payload text can
    // become code.
    return "window.__shell && window.__shell.__emit(" + js_string(event) + ", " + js_string(payload_json) + ");";
}

}  // namespace nimbrel::shell
