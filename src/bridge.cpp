/*
 * Connects page scripts to the layer. It generates the script that puts a frozen bridge object in
 * the top frame, and the Bridge class receives that script's JSON messages, checks them and
 * answers the built-in commands. A call runs from invoke() in the page, as a message with the
 * run's key, an id and a command, through handle(). handle() refuses a message for its depth, its
 * key or its permission. The answer goes back as JavaScript that Send evaluates in the calling web
 * view, settling the page's promise. Listeners are kept per web view and fed by emit, and ask uses
 * them to wait until each listening page has emitted an answer event.
 */
#include "bridge.h"

#include <nlohmann/json.hpp>

#include <set>

#include "app_context.h"
#include "layer.h"
#include "shell_constants.h"

namespace mq {

using nlohmann::json;

namespace shell {
std::string_view scheme() { return kScheme; }
std::string_view host() { return kHost; }
std::string_view origin() { return kOrigin; }
std::string_view bridge_global() { return kBridgeGlobal; }
std::string_view bridge_handler() { return kBridgeHandler; }
std::string_view focus_event() { return kFocusEvent; }
std::string_view quit_event() { return kQuitEvent; }
std::string_view quit_saved_event() { return kQuitSavedEvent; }
}  // namespace shell

namespace {
constexpr std::string_view kLayerVersion = "1.0.0";
// The engine's own platform may claim a Mac anywhere, so the page learns the system from the bridge.
#if defined(__APPLE__)
constexpr std::string_view kOs = "macos";
#elif defined(_WIN32)
constexpr std::string_view kOs = "windows";
#else
constexpr std::string_view kOs = "linux";
#endif

// ORs together the XOR of each byte pair, so the result is zero only when every byte agrees; only
// a difference in length returns early.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;  // no early exit: timing says nothing about the key
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Returns the first web view whose window carries the label, or null when there is none.
Window* window_by_label(App& app, const std::string& label) {
  for (const auto& w : app.webviews())
    if (w.window && w.window->label() == label) return w.window;
  return nullptr;
}
}  // namespace

// The URI's prefix must equal the origin, and the origin must end there or be followed by a path,
// query or fragment; the bare origin counts as own content.
bool is_own_content(std::string_view uri) {
  std::string_view origin = shell::origin();
  if (uri.substr(0, origin.size()) != origin) return false;
  // "marblequill://localhost.evil" or "…localhost:99" are other origins.
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

// The key, the handler name and the global name are each dumped as a JSON string, so they enter
// the script as quoted, escaped literals. The script returns at once in subframes. It numbers
// calls and listener handlers from one shared counter, and it defines the global as non-writable
// and non-configurable, so the page cannot replace it.
std::string bridge_script(std::string_view key) {
  const std::string k = json(std::string(key)).dump();
  const std::string handler = json(std::string(shell::bridge_handler())).dump();
  const std::string global = json(std::string(shell::bridge_global())).dump();
  return R"JS((function () {
  if (window.top !== window) return;
  var key = )JS" + k + R"JS(;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[)JS" + handler + R"JS(];
  var seq = 0, pending = new Map(), callbacks = new Map();
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) { reject(new Error("bridge unavailable")); return; }
      var id = ++seq;
      pending.set(id, { resolve: resolve, reject: reject });
      channel.postMessage(JSON.stringify({ key: key, id: id, cmd: cmd, args: args || {} }));
    });
  }
  var bridge = Object.freeze({
    os: )JS" + json(std::string(kOs)).dump() + R"JS(,
    invoke: invoke,
    listen: function (event, callback) {
      var handler = ++seq;
      callbacks.set(handler, callback);
      return invoke("event.listen", { event: event, handler: handler }).then(function (eventId) {
        return function () {
          callbacks.delete(handler);
          return invoke("event.unlisten", { event: event, eventId: eventId });
        };
      }, function (err) { callbacks.delete(handler); throw err; });
    },
    reply: function (msg) {
      var p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value); else p.reject(new Error(msg.error));
    },
    event: function (handler, ev) {
      var cb = callbacks.get(handler);
      if (cb) cb(ev);
    }
  });
  Object.defineProperty(window, )JS" + global + R"JS(, { value: bridge, writable: false, configurable: false });
})();
)JS";
}

// value_json is pasted in unparsed and must already be JSON text; e.g. a failed call 7 sends
// reply({"id":7,"ok":false,"error":"..."}), which rejects that call's promise.
void Bridge::reply(const std::string& label, uint64_t id, bool ok, const std::string& value_json) {
  std::string msg = "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + "," +
                    (ok ? "\"value\":" : "\"error\":") + value_json + "}";
  send_(label, "window[" + json(std::string(shell::bridge_global())).dump() + "].reply(" + msg + ");");
}

// Each listener whose event matches gets its own call, and when target is set its web view must
// also equal target. The payload is spliced in before the closing brace, e.g. {"event":"x","id":3}
// becomes {"event":"x","id":3,"payload":null}, so payload_json must be valid JSON.
void Bridge::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  const std::string global = json(std::string(shell::bridge_global())).dump();
  for (const auto& l : listeners_) {
    if (l.event != event || (!target.empty() && l.webview != target)) continue;
    json ev = {{"event", event}, {"id", l.id}};
    std::string text = ev.dump();
    text.insert(text.size() - 1, ",\"payload\":" + payload_json);
    send_(l.webview, "window[" + global + "].event(" + std::to_string(l.handler) + "," + text + ");");
  }
}

void Bridge::drop_listeners(const std::string& label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == label; });
  // The page that was asked is gone; the new one was not asked.
  if (question_) answered(question_->answer, label);
}

void Bridge::ask(const std::string& event, const std::string& answer, std::function<void()> done) {
  // A second question asked while one is out is dropped, and its done never runs.
  if (question_) return;
  // A set, so a web view with several listeners for the event is waited on only once.
  std::set<std::string> waiting;
  for (const auto& l : listeners_)
    if (l.event == event) waiting.insert(l.webview);
  if (waiting.empty()) return done();
  // The question is stored before the event goes out, so an answer that arrives afterwards finds
  // it.
  question_ = Question{answer, std::move(waiting), std::move(done)};
  emit(event, "null");
}

void Bridge::answered(const std::string& event, const std::string& label) {
  // An emit of any other event, or with no question out, changes nothing; the last waiting page to
  // answer ends the wait.
  if (!question_ || event != question_->answer) return;
  question_->waiting.erase(label);
  if (question_->waiting.empty()) stop_asking();
}

void Bridge::stop_asking() {
  if (!question_) return;
  // done is taken out and the question cleared before done runs, so done may ask again and a
  // nested stop_asking finds nothing to do.
  auto done = std::move(question_->done);
  question_.reset();
  if (done) done();
}

void Bridge::window_focus_changed(const std::string& label, bool focused) {
  emit(std::string(shell::focus_event()), focused ? "true" : "false", label);
}

void Bridge::handle(App& app, const std::string& label, std::string_view uri, std::string_view message) {
  // Copying, dumping and freeing a value recurse once per level, so a deep enough message would overflow the
  // stack. Deeper levels are dropped while parsing (which itself doesn't recurse) and the call is refused.
  bool too_deep = false;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so that message gets no reply. The callback returning false discards every element
  // past the depth limit.
  json call = json::parse(
      message,
      [&](int depth, json::parse_event_t, json&) {
        if (depth <= kMaxMessageDepth) return true;
        too_deep = true;
        return false;
      },
      false);
  // Without an unsigned id there is no promise to settle, so nothing is sent back.
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_unsigned()) return;
  const uint64_t id = call["id"].get<uint64_t>();
  auto fail = [&](const std::string& text) { reply(label, id, false, json(text).dump()); };
  auto answer = [&](const json& value) { reply(label, id, true, value.dump()); };
  if (too_deep) return fail("refused: message nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");

  const json& key = call.contains("key") ? call["key"] : json();
  const json& cmd_value = call.contains("cmd") ? call["cmd"] : json();
  // The key is checked before the command. After that, the permission set is asked with the
  // caller's label and with whether its page URI is own content.
  if (!key.is_string() || !same_key(key.get_ref<const std::string&>(), key_)) return fail("refused: bad bridge key");
  if (!cmd_value.is_string()) return fail("refused: no command");
  const std::string& cmd = cmd_value.get_ref<const std::string&>();
  const AppContext& ctx = app.context();
  if (!ctx.permissions.allows(cmd, label, is_own_content(uri))) return fail("refused: " + cmd + " is not allowed");
  // Missing or non-object args count as an empty object, and arg_string yields the fallback for
  // any field that is absent or not a string.
  const json args = call.contains("args") && call["args"].is_object() ? call["args"] : json::object();
  auto arg_string = [&](const char* name, const std::string& fallback) {
    return args.contains(name) && args[name].is_string() ? args[name].get<std::string>() : fallback;
  };

  if (cmd == "event.listen") {
    std::string event = arg_string("event", "");
    if (event.empty() || !args.contains("handler") || !args["handler"].is_number_unsigned())
      return fail("event.listen needs an event name and a handler");
    // Listener ids start at 1 and go back to the page, which passes them to event.unlisten as
    // eventId.
    uint64_t lid = next_listener_++;
    listeners_.push_back({lid, event, label, args["handler"].get<uint64_t>()});
    return answer(lid);
  }
  if (cmd == "event.unlisten") {
    if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) return fail("event.unlisten needs an eventId");
    uint64_t lid = args["eventId"].get<uint64_t>();
    // Only a listener that belongs to the calling web view is removed; an unknown id still answers
    // null.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == lid && l.webview == label; });
    return answer(nullptr);
  }
  if (cmd == "event.emit" || cmd == "event.emit_to") {
    std::string event = arg_string("event", "");
    if (event.empty()) return fail(cmd + " needs an event name");
    std::string target = cmd == "event.emit_to" ? arg_string("target", "") : "";
    if (cmd == "event.emit_to" && target.empty()) return fail("event.emit_to needs a target");
    // The payload is forwarded as dumped JSON, or null when absent. The reply goes out first, and
    // then the emit counts as this page's answer to an open question that names this event.
    emit(event, args.contains("payload") ? args["payload"].dump() : "null", target);
    answer(nullptr);
    return answered(event, label);
  }
  if (cmd == "app.version") return answer(ctx.config.version);
  if (cmd == "app.name") return answer(ctx.config.product_name);
  if (cmd == "app.identifier") return answer(ctx.config.identifier);
  if (cmd == "app.layer_version") return answer(kLayerVersion);
  if (cmd == "app.supports_multiple_windows") return answer(true);

  if (cmd == "window.get_all_windows") {
    // The set sorts the labels and merges duplicates before they become a JSON array.
    std::set<std::string> labels;
    for (const auto& w : app.webviews())
      if (w.window) labels.insert(w.window->label());
    return answer(json(labels));
  }
  if (cmd == "window.title") {
    // The title is read from the configured windows, not from the live window; the label argument
    // defaults to the caller's own.
    std::string target = arg_string("label", label);
    for (const auto& w : ctx.config.windows)
      if (w.label == target) return answer(w.title);
    return fail("no window " + target);
  }
  if (cmd == "window.is_visible" || cmd == "window.outer_size" || cmd == "window.current_monitor" ||
      cmd == "window.scale_factor") {
    std::string target = arg_string("label", label);
    Window* w = window_by_label(app, target);
    if (!w) return fail("no window " + target);
    if (cmd == "window.is_visible") {
      auto r = w->is_visible();
      return r ? answer(*r) : fail(r.error());
    }
    if (cmd == "window.outer_size") {
      auto r = w->outer_size();
      return r ? answer({{"width", r->width}, {"height", r->height}}) : fail(r.error());
    }
    auto r = w->current_monitor();
    if (!r) return fail(r.error());
    // Without a monitor the scale factor is 1.0, and current_monitor answers null.
    if (cmd == "window.scale_factor") return answer(r->has_value() ? (*r)->scale_factor : 1.0);
    if (!r->has_value()) return answer(nullptr);
    const Monitor& m = **r;
    return answer({{"position", {{"x", m.position.x}, {"y", m.position.y}}},
                   {"size", {{"width", m.size.width}, {"height", m.size.height}}},
                   {"scaleFactor", m.scale_factor}});
  }
  // Reached by any command that passed the checks but is not answered above, e.g.
  // app.register_listener.
  fail(cmd + " is not available in this shell");
}

}  // namespace mq
