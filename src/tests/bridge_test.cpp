/*
 * Drives the shell through mq::run on a fake layer and posts JSON messages the way the page would.
 * It then reads back the scripts the app sent to its web views: replies through the bridge
 * global's reply(...) and events through its event(handler, ...). Each fixture test starts from a
 * fresh run, so listeners and the message id counter begin empty. The checks cover refusal by key,
 * window and origin, the allowed command set, listen and unlisten, page reloads, navigation
 * verdicts, nesting limits and the quit-and-save flow.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge.h"
#include "fake_layer.h"
#include "lib.h"
#include "navigation.h"

namespace {

using nlohmann::json;
const std::string kPage = "marblequill://localhost/index.html";

struct BridgeTest : ::testing::Test {
  void SetUp() override {
    // Here run returns, and the last app and key the fake layer recorded are the ones this fixture
    // drives.
    mq::run(layer, mq::system_os());
    app = layer.apps.back().get();
    key = layer.keys.back();
  }
  // Posts a call from `label` at `uri` and returns the reply the page would get.
  json call(const std::string& cmd, json args = json::object(), const std::string& label = "main",
            const std::string& uri = kPage, std::optional<std::string> with_key = {}) {
    // Cleared first so that only this call's output is searched.
    app->sent.clear();
    json msg = {{"id", ++id}, {"cmd", cmd}, {"args", args}};
    // with_key chooses the key field: no value sends the real key, an empty string sends no key
    // field, and any other string is sent as it stands.
    if (with_key) {
      if (!with_key->empty()) msg["key"] = *with_key;
    } else {
      msg["key"] = key;
    }
    app->post_message(label, uri, msg.dump());
    for (const auto& [to, js] : app->sent) {
      const std::string prefix = "window[\"__MARBLEQUILL_BRIDGE__\"].reply(";
      if (js.starts_with(prefix)) {
        EXPECT_EQ(to, label);
        // Strips the prefix and the last two characters that close the call. The reply must go to
        // the web view that sent the call.
        return json::parse(js.substr(prefix.size(), js.size() - prefix.size() - 2));
      }
    }
    // Null when nothing answered, so tests can tell silence from a refusal.
    return nullptr;
  }
  // Events delivered since the last call, as (web view, handler, event) triples.
  std::vector<std::tuple<std::string, int, json>> events() {
    std::vector<std::tuple<std::string, int, json>> out;
    const std::string prefix = "window[\"__MARBLEQUILL_BRIDGE__\"].event(";
    for (const auto& [to, js] : app->sent)
      if (js.starts_with(prefix)) {
        std::string args = js.substr(prefix.size(), js.size() - prefix.size() - 2);
        // The handler number runs up to the first comma, and everything after it is the event's
        // JSON.
        size_t comma = args.find(',');
        out.emplace_back(to, std::stoi(args.substr(0, comma)), json::parse(args.substr(comma + 1)));
      }
    return out;
  }

  mq::fake::FakeLayer layer;
  mq::fake::FakeApp* app = nullptr;
  std::string key;
  uint64_t id = 0;
};

TEST_F(BridgeTest, RefusesCallsWithoutTheKeyFromOtherWindowsOrOtherContent) {
  // The real key is 20 characters, so the "key prefix" case uses 19 of them to show the whole key
  // is compared. The look-alike host only begins with the page's host.
  struct Case {
    const char* what;
    std::string label, uri;
    std::optional<std::string> key;
  } cases[] = {
      {"missing key", "main", kPage, std::string()},
      {"wrong key", "main", kPage, std::string("0123456789abcdefghij")},
      {"key prefix", "main", kPage, key.substr(0, 19)},
      {"another window", "settings", kPage, std::nullopt},
      {"remote page", "main", "https://example.com/", std::nullopt},
      {"look-alike origin", "main", "marblequill://localhost.example.com/", std::nullopt},
      {"other host", "main", "marblequill://other/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    json r = call("event.listen", {{"event", "x"}, {"handler", 1}}, c.label, c.uri, c.key);
    ASSERT_TRUE(r.is_object()) << c.what;
    EXPECT_FALSE(r["ok"].get<bool>()) << c.what;
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("refused")) << c.what;
  }
  // No event after a focus change shows that no refused listen left a listener behind.
  app->deliver("main", {mq::WindowEventKind::Focused, true, nullptr});
  EXPECT_TRUE(events().empty()) << "a refused listen must not register";
}

TEST_F(BridgeTest, RefusesWindowChangesAndCommandsOutsideTheSet) {
  // Window changes, logging and unknown names are all refused, each with the same message shape.
  for (const char* cmd : {"window.show", "window.hide", "window.set_position", "window.set_focus", "log.log", "nope"}) {
    json r = call(cmd);
    EXPECT_FALSE(r["ok"].get<bool>()) << cmd;
    EXPECT_EQ(r["error"], std::string("refused: ") + cmd + " is not allowed");
  }
  // The refused window.show really left the window hidden.
  EXPECT_FALSE(app->window("main")->visible);
}

TEST_F(BridgeTest, FocusChangesReachListenersUntilUnlisten) {
  json r = call("event.listen", {{"event", "window-focus"}, {"handler", 7}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  uint64_t listener = r["value"].get<uint64_t>();

  app->sent.clear();
  app->tray_event({});  // primary release: show and focus; the fake reports focus via the layer
  app->deliver("main", {mq::WindowEventKind::Focused, true, nullptr});
  app->deliver("main", {mq::WindowEventKind::Focused, false, nullptr});
  auto ev = events();
  // Both focus changes reach handler 7 in "main" in order, the true one first.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<0>(ev[0]), "main");
  EXPECT_EQ(std::get<1>(ev[0]), 7);
  EXPECT_EQ(std::get<2>(ev[0])["payload"], true);
  EXPECT_EQ(std::get<2>(ev[1])["payload"], false);
  EXPECT_EQ(std::get<2>(ev[1])["event"], "window-focus");

  // Unlisten names the listener by the id that listen returned.
  EXPECT_TRUE(call("event.unlisten", {{"event", "window-focus"}, {"eventId", listener}})["ok"].get<bool>());
  app->sent.clear();
  app->deliver("main", {mq::WindowEventKind::Focused, true, nullptr});
  EXPECT_TRUE(events().empty());
}

TEST_F(BridgeTest, AReloadedPageHearsEachFocusChangeOnce) {
  ASSERT_TRUE(call("event.listen", {{"event", "window-focus"}, {"handler", 1}})["ok"].get<bool>());
  // The reloaded page listens again with its own callback numbers; the old page's are gone.
  app->commit_page("main");
  ASSERT_TRUE(call("event.listen", {{"event", "window-focus"}, {"handler", 1}})["ok"].get<bool>());
  app->sent.clear();
  app->deliver("main", {mq::WindowEventKind::Focused, true, nullptr});
  // Only the reloaded page's listener hears the change, not also the one from before the reload.
  EXPECT_EQ(events().size(), 1u);

  // After a second reload with no new listen, nothing is left to hear focus changes.
  app->commit_page("main");
  app->sent.clear();
  app->deliver("main", {mq::WindowEventKind::Focused, false, nullptr});
  EXPECT_TRUE(events().empty());
}

// Each case gives a URI, whether it opens a new window, whether a user gesture started it, and the
// verdict expected. Even the panel's own page is ignored when asked for in a new window.
TEST(Navigation, ThePanelStaysOnItsOwnPages) {
  using V = mq::NavigationVerdict;
  struct Case {
    const char* uri;
    bool new_window, gesture;
    V verdict;
  } cases[] = {
      {"marblequill://localhost/index.html", false, false, V::Allow},
      {"marblequill://localhost/faq", false, true, V::Allow},
      {"about:blank", false, false, V::Allow},
      {"https://example.com/", false, true, V::OpenInBrowser},
      {"http://example.com/", true, true, V::OpenInBrowser},
      {"mailto:someone@example.com", false, true, V::OpenInBrowser},
      // Without a click the page cannot send the user anywhere.
      {"https://example.com/", false, false, V::Ignore},
      // Nothing else is handed to the desktop: other schemes could start any program.
      {"file:///etc/passwd", false, true, V::Ignore},
      {"javascript:alert(1)", false, true, V::Ignore},
      {"marblequill://evil.example/", false, true, V::Ignore},
      {"marblequill://localhost/index.html", true, true, V::Ignore},
      {"", false, true, V::Ignore},
  };
  for (const auto& c : cases) EXPECT_EQ(mq::navigation_verdict(c.uri, c.new_window, c.gesture), c.verdict) << c.uri;
}

TEST_F(BridgeTest, EmitReachesListenersOfTheEventAndTarget) {
  call("event.listen", {{"event", "ping"}, {"handler", 3}});
  // An emit reaches listeners of the same event name in the calling view.
  json r = call("event.emit", {{"event", "ping"}, {"payload", {{"n", 1}}}});
  EXPECT_TRUE(r["ok"].get<bool>());
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<2>(ev[0])["payload"]["n"], 1);

  // emit_to reaches only listeners in the named target window; an unknown label gets nothing.
  call("event.emit_to", {{"target", "elsewhere"}, {"event", "ping"}});
  EXPECT_TRUE(events().empty());
  call("event.emit_to", {{"target", "main"}, {"event", "ping"}});
  EXPECT_EQ(events().size(), 1u);
  EXPECT_FALSE(call("event.listen", {{"event", "ping"}})["ok"].get<bool>()) << "a handler is required";
}

TEST_F(BridgeTest, AnswersApplicationAndWindowQueries) {
  // A 2880 by 1800 monitor at scale 2.0 gives the scale and monitor queries known values to
  // report.
  app->window("main")->monitor = mq::Monitor{{0, 0}, {2880, 1800}, 2.0};
  EXPECT_EQ(call("app.version")["value"], "0.3.4");
  EXPECT_EQ(call("app.name")["value"], "Marblequill");
  EXPECT_EQ(call("window.is_visible")["value"], false);
  EXPECT_EQ(call("window.get_all_windows")["value"], json::array({"main"}));
  EXPECT_EQ(call("window.scale_factor")["value"], 2.0);
  EXPECT_EQ(call("window.current_monitor")["value"]["size"]["width"], 2880);
  EXPECT_EQ(call("window.title")["value"], "Marblequill");
  // A command that is unavailable gets a message different from the "refused" one.
  json r = call("menu.new");
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["error"], "menu.new is not available in this shell");
}

TEST_F(BridgeTest, IgnoresMessagesItCannotAnswer) {
  // Empty text, text that is not JSON, an array, a message with no id and one with a negative id
  // all get no reply at all. A refusal, by contrast, is still a reply.
  for (const char* junk : {"", "not json", "[]", "{\"cmd\":\"app.name\"}", "{\"id\":-1}"}) {
    app->sent.clear();
    app->post_message("main", kPage, junk);
    EXPECT_TRUE(app->sent.empty()) << junk;
  }
}

TEST_F(BridgeTest, RefusesDeeplyNestedMessagesAndStillServes) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Both an extreme depth and one just past the limit get exactly one reply, with ok false and the
  // nesting error.
  for (int depth : {100000, mq::Bridge::kMaxMessageDepth + 1}) {
    app->sent.clear();
    app->post_message("main", kPage,
                      "{\"id\":7,\"key\":" + json(key).dump() + ",\"cmd\":\"event.emit\",\"args\":{\"event\":\"x\",\"payload\":" +
                          nested(depth) + "}}");
    ASSERT_EQ(app->sent.size(), 1u) << depth;
    EXPECT_NE(app->sent[0].second.find("\"ok\":false"), std::string::npos) << depth;
    EXPECT_NE(app->sent[0].second.find("nested deeper"), std::string::npos) << depth;
  }
  // A payload that fits is delivered as it stands, and the bridge keeps answering.
  json r = call("event.emit", {{"event", "x"}, {"payload", json::parse(nested(mq::Bridge::kMaxMessageDepth - 3))}});
  EXPECT_TRUE(r["ok"].get<bool>()) << r;
  EXPECT_EQ(call("app.name")["ok"], true);
}

TEST(BridgeScript, CarriesTheKeyAsAStringLiteralAndNamesTheSharedGlobal) {
  // The double quote in the key must come out escaped inside a JavaScript string literal.
  std::string script = mq::bridge_script("ab\"c");
  EXPECT_NE(script.find("var key = \"ab\\\"c\";"), std::string::npos);
  EXPECT_NE(script.find("\"__MARBLEQUILL_BRIDGE__\""), std::string::npos);
  EXPECT_NE(script.find("\"marblequillBridge\""), std::string::npos);
  // The script's guard against running in a frame that is not the top window must be present.
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
}

}  // namespace

namespace {

// "Quit" first asks the page to save what it holds, and ends the process once the page says it has,
// once the page that was asked is gone, or once the wait's limit has passed.
TEST(QuitSave, WaitsForThePageThenExitsWithStatusZero) {
  // Then is what happens after the quit: nothing, the page's answer, an unrelated emit, a reload,
  // the time limit passing, or a second quit followed by the answer.
  enum class Then { Nothing, Answer, OtherEvent, Reload, LimitPasses, QuitAgainThenAnswer };
  struct Case {
    const char* what;
    bool listens;
    Then then;
    bool exited_before, exited_after;
  } cases[] = {
      {"no page listens: at once", false, Then::Nothing, true, true},
      {"the page says it has saved", true, Then::Answer, false, true},
      {"another event is no answer", true, Then::OtherEvent, false, false},
      {"the page asked is replaced", true, Then::Reload, false, true},
      {"the page never answers: the limit ends the wait", true, Then::LimitPasses, false, true},
      {"a second quit while waiting asks nothing more", true, Then::QuitAgainThenAnswer, false, true},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh layer and app, so no listener or pending quit carries over.
    mq::fake::FakeLayer layer;
    mq::run(layer, mq::system_os());
    mq::fake::FakeApp& app = *layer.apps.back();
    uint64_t id = 0;
    auto page_calls = [&](const std::string& cmd, json args) {
      json msg = {{"id", ++id}, {"key", layer.keys.back()}, {"cmd", cmd}, {"args", args}};
      app.post_message("main", kPage, msg.dump());
    };
    if (c.listens) page_calls("event.listen", {{"event", "quit-requested"}, {"handler", 7}});
    // Cleared so that sent holds only what the quit itself produced.
    app.sent.clear();
    app.menu_event("quit");
    // The wait is always asked for with a 2000 ms limit, even when no page listens.
    EXPECT_EQ(app.asked_limit, std::chrono::milliseconds(2000)) << c.what;
    EXPECT_EQ(app.exit_status.has_value(), c.exited_before) << c.what;
    if (c.listens) {
      ASSERT_EQ(app.sent.size(), 1u) << c.what;
      EXPECT_NE(app.sent[0].second.find("\"event\":\"quit-requested\""), std::string::npos) << c.what;
    }
    switch (c.then) {
      case Then::Nothing: break;
      case Then::Answer: page_calls("event.emit", {{"event", "quit-saved"}}); break;
      // "quit-save" lacks the final letter of "quit-saved" and must not end the wait.
      case Then::OtherEvent: page_calls("event.emit", {{"event", "quit-save"}}); break;
      case Then::Reload: app.commit_page("main"); break;
      case Then::LimitPasses: app.answer_limit_passes(); break;
      case Then::QuitAgainThenAnswer:
        app.sent.clear();
        app.menu_event("quit");
        EXPECT_TRUE(app.sent.empty()) << c.what;
        page_calls("event.emit", {{"event", "quit-saved"}});
        break;
    }
    EXPECT_EQ(app.exit_status.has_value(), c.exited_after) << c.what;
    if (c.exited_after) EXPECT_EQ(*app.exit_status, 0) << c.what;
    // At most one exit is requested in any case, even after a second quit.
    EXPECT_LE(std::count(app.log.begin(), app.log.end(), "request_exit 0"), 1) << c.what;
  }
}

}  // namespace
