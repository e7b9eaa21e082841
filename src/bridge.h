// The script bridge between the page and the layer: the injected script, the call checks and the
// built-in commands the layer answers itself.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mq {

class App;
struct AppContext;

namespace shell {
// Shared with the page through src/shell_constants.json (CMake writes them into shell_constants.h).
std::string_view scheme();
std::string_view host();
std::string_view origin();  // "scheme://host"
std::string_view bridge_global();
std::string_view bridge_handler();
std::string_view focus_event();
std::string_view quit_event();        // to the page: the shell is quitting
std::string_view quit_saved_event();  // from the page: what it held is saved
}  // namespace shell

// True when `uri` is a page of the shell's own origin.
bool is_own_content(std::string_view uri);

// The script injected at document start into the main frame; carries the run's key.
std::string bridge_script(std::string_view key);

class Bridge {
 public:
  // Calls nest a few levels (an event payload); anything far deeper is refused.
  static constexpr int kMaxMessageDepth = 64;

  // Evaluates `js` in the web view labelled `label`.
  using Send = std::function<void(const std::string& label, const std::string& js)>;

  Bridge(std::string key, Send send) : key_(std::move(key)), send_(std::move(send)) {}

  // A message posted by the bridge script of web view `label`, whose page is at `uri`.
  void handle(App& app, const std::string& label, std::string_view uri, std::string_view message);

  // Delivers an event to the listeners of web view `target`, or of every web view when empty.
  void emit(const std::string& event, const std::string& payload_json, const std::string& target = "");

  // Forgets the listeners of web view `label`, whose page has been replaced (a reload or navigation).
  void drop_listeners(const std::string& label);

  // The layer tells listeners of a window's focus changes.
  void window_focus_changed(const std::string& label, bool focused);

  // Sends `event` to every page that listens for it, and calls `done` once each has emitted `answer`
  // (or has been replaced meanwhile); at once when no page listens. While one question is out a
  // second one is not asked, and only the first `done` runs.
  void ask(const std::string& event, const std::string& answer, std::function<void()> done);
  // Ends the wait: `done` runs now unless it has run already.
  void stop_asking();

 private:
  struct Listener {
    uint64_t id;
    std::string event;
    std::string webview;  // where the callback lives
    uint64_t handler;     // the page's callback number
  };
  void reply(const std::string& label, uint64_t id, bool ok, const std::string& value_json);
  void answered(const std::string& event, const std::string& label);

  struct Question {
    std::string answer;
    std::set<std::string> waiting;  // web views yet to answer
    std::function<void()> done;
  };
  std::optional<Question> question_;

  std::string key_;
  Send send_;
  std::vector<Listener> listeners_;
  uint64_t next_listener_ = 1;
};

}  // namespace mq
