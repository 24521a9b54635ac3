// The bridge the shell injects at document start of the app's page: window.__shell with
// invoke(cmd, args) and listen(event, handler), and __emit(event, payloadText), which the native
// side calls to hand an event to the page's listeners. The build embeds this file without these
// leading comment lines and fills in its two points: the launch's key (a Z85 text, which holds no
// quote or backslash) and, in a development-window build, its server's origin as a JSON string
// (null in every other build).
//
// The key sits in a closure, never on an object the page could enumerate. Everything the call
// goes through is taken before any page script runs, and the request's options have no
// prototype, so a page that replaces fetch or plants getters on Object.prototype sees no key.
// Answers come back as HTTP answers of the command endpoint: 200 carries JSON, anything else
// the message text. A listener's exception is thrown again outside the dispatch, so the other
// listeners still run and the native side never sees it.
(function () {
  'use strict';
  var DEV = __NIMBREL_DEV_ORIGIN__;
  var own = (location.protocol === 'app:' && location.host === 'localhost') || (DEV !== null && location.origin === DEV);
  if (!own || window.__shell) return;
  var KEY = '__NIMBREL_INVOKE_KEY__';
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
