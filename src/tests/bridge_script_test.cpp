// Runs the injected bridge script under Node with a stand-in for WebKit's message handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge.h"

namespace {

#if defined(__APPLE__)
// Passed to the harness as its fourth argument and compared with the bridge's os field.
const std::string kOs = "macos";
#else
const std::string kOs = "linux";
#endif

// The harness makes the global object its own top window, records every posted message, evaluates
// the bridge script named in argv[2], and checks calls against the key in argv[3]. Each failed
// check prints a FAIL line and sets a nonzero exit code, and "done" is printed last.
const char* kHarness = R"JS(
const posted = [];
globalThis.window = globalThis;
window.top = window;
window.webkit = { messageHandlers: { marblequillBridge: { postMessage: (m) => posted.push(JSON.parse(m)) } } };
eval(require('fs').readFileSync(process.argv[2], 'utf8'));
const B = window.__MARBLEQUILL_BRIDGE__;
const check = (what, ok) => { if (!ok) { console.log('FAIL ' + what); process.exitCode = 1; } };
check('the bridge names the system it runs on', B.os === process.argv[4]);
(async () => {
  const name = B.invoke('app.name');
  const call = posted.at(-1);
  check('call carries the key', call.key === process.argv[3]);
  check('call names the command', call.cmd === 'app.name');
  B.reply({ id: call.id, ok: true, value: 'Marblequill' });
  check('reply resolves the call', (await name) === 'Marblequill');

  const refused = B.invoke('window.hide');
  B.reply({ id: posted.at(-1).id, ok: false, error: 'refused: window.hide is not allowed' });
  await refused.then(() => check('refusal rejects', false), (e) => check('refusal message', /refused/.test(e.message)));

  const seen = [];
  const subscribing = B.listen('window-focus', (ev) => seen.push(ev.payload));
  const listen = posted.at(-1);
  check('listen sends the event name', listen.cmd === 'event.listen' && listen.args.event === 'window-focus');
  B.reply({ id: listen.id, ok: true, value: 9 });
  const stop = await subscribing;
  B.event(listen.args.handler, { event: 'window-focus', id: 9, payload: true });
  stop();
  const unlisten = posted.at(-1);
  check('unlisten names the listener', unlisten.cmd === 'event.unlisten' && unlisten.args.eventId === 9);
  B.event(listen.args.handler, { event: 'window-focus', id: 9, payload: false });
  check('events reach the callback until unlisten', JSON.stringify(seen) === '[true]');

  let replaced = true;
  try { window.__MARBLEQUILL_BRIDGE__ = null; } catch (e) {}
  replaced = window.__MARBLEQUILL_BRIDGE__ !== B;
  check('the page cannot replace the bridge', !replaced);
  console.log('done');
})();
)JS";

TEST(BridgeScript, InvokesRepliesAndDeliversEventsUnderNode) {
  // The test is skipped, not failed, when no node binary is on the path.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  namespace fs = std::filesystem;
  // The process id in the directory name keeps concurrent runs apart.
  fs::path dir = fs::temp_directory_path() / ("mq-bridge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The key holds characters a shell would interpret, so it is single-quoted on the command line;
  // it has no single quote of its own that would end the quoting.
  const std::string key = "Ab1.-:+=^!/*?&<>()[]";
  std::ofstream(dir / "bridge.js") << mq::bridge_script(key);
  std::ofstream(dir / "harness.js") << kHarness;
  // Standard error is merged so that Node's own errors show up in the failure message.
  std::string cmd = "node " + (dir / "harness.js").string() + " " + (dir / "bridge.js").string() + " '" + key + "' " + kOs + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  // The directory is removed before the checks, so a failing run leaves nothing behind.
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << out;
  // An exact match: any FAIL line or stray output fails the test even when the exit status is
  // zero.
  EXPECT_EQ(out, "done\n");
}

}  // namespace
