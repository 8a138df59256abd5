// The page's command bridge: window.__zantrove.invoke(name, args) and window.__zantrove.listen(event, callback).
// Calls made before the channel is ready wait for it.
(function () {
  "use strict";
  if (window.__zantrove) return;

  var bridge = null;
  var waiting = [];
  var failure = null;
  var listeners = new Map();

  // A lone UTF-16 surrogate has no place in JSON text that the native side reads: each becomes U+FFFD, in keys and
  // in values alike, before the arguments are serialised.
  var loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

  function wellFormed(text) {
    return text.replace(loneSurrogate, "\uFFFD");
  }

  function wellFormedValue(key, value) {
    if (typeof value === "string") return wellFormed(value);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return value;
    var keys = Object.keys(value);
    if (keys.every(function (name) { return wellFormed(name) === name; })) return value;
    var copy = {};
    keys.forEach(function (name) { copy[wellFormed(name)] = value[name]; });
    return copy;
  }

  function whenReady(run, reject) {
    if (bridge) run(bridge);
    else if (failure) reject(failure);
    else waiting.push({ run: run, reject: reject });
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify(args === undefined ? {} : args, wellFormedValue);
      } catch (error) {
        reject("The arguments of command " + name + " are not JSON: " + error);
        return;
      }
      whenReady(function (channelBridge) {
        channelBridge.invoke(String(name), text === undefined ? "{}" : text, function (envelope) {
          var answer;
          try {
            answer = JSON.parse(envelope);
          } catch (error) {
            reject("The command bridge gave no answer for command " + name + ".");
            return;
          }
          if (answer && Object.prototype.hasOwnProperty.call(answer, "ok")) resolve(answer.ok);
          else reject(answer ? answer.err : "The command bridge gave no answer for command " + name + ".");
        });
      }, reject);
    });
  }

  function listen(event, callback) {
    return invoke("plugin:event|listen", { event: String(event) }).then(function (id) {
      listeners.set(id, { event: String(event), callback: callback });
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
      };
    });
  }

  function deliver(event, payloadText) {
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      return;
    }
    listeners.forEach(function (listener) {
      if (listener.event !== event) return;
      try {
        listener.callback(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
    failure = "The command bridge is not available in this page.";
  } else {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.bridge;
      bridge.event.connect(deliver);
      waiting.splice(0).forEach(function (call) { call.run(bridge); });
    });
  }

  Object.defineProperty(window, "__zantrove", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
