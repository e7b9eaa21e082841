/*
 * Starts the shell by reading 16 random bytes from the system, encoding them as Z85 for the bridge
 * key, and handing that key to the layer's builder. It then builds the application context on a
 * separate thread with a kStartupStackBytes stack and waits for that thread. Finally it builds the
 * app and runs it. System services come only through Os, so tests can pass failing ones. Most
 * failures end in fatal and abort. A build failure marked Fault::Environment exits with status 1
 * instead.
 */
#include "startup.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tray_panel.h"

namespace mq {

namespace {

// Prints the report to standard error and aborts, so no start-up failure ever returns to the
// caller.
[[noreturn]] void fatal(const std::string& report) {
  std::cerr << report << std::endl;
  std::abort();
}

// Lives on run_on_thread's own stack while the thread runs; that works because the thread is
// joined before the lambda returns.
struct ThreadTask {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* arg) {
  auto* task = static_cast<ThreadTask*>(arg);
  // Linux thread names hold at most 15 characters plus the terminator, so longer names are cut
  // first; "app-context" fits whole.
  pthread_setname_np(pthread_self(), task->name.substr(0, 15).c_str());
  task->work();
  return nullptr;
}

}  // namespace

Os system_os() {
  Os os;
  os.random_bytes = [](std::span<uint8_t> out) -> Status {
    // With flags 0, getrandom blocks until the kernel's pool is ready; a negative result carries
    // errno into the failure text.
    ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0) return Status::failure(std::strerror(errno));
    // A read shorter than asked is reported as a failure, not retried.
    if (size_t(n) != out.size()) return Status::failure("short read from the random source");
    return success();
  };
  os.run_on_thread = [](size_t stack, const std::string& name, std::function<void()> work) -> Status {
    ThreadTask task{name, std::move(work)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    // The thread is created only if the stack size was accepted, and the attributes are destroyed
    // on both paths.
    if (err == 0) err = pthread_create(&thread, &attr, thread_main, &task);
    pthread_attr_destroy(&attr);
    if (err != 0) return Status::failure(std::strerror(err));
    pthread_join(thread, nullptr);
    return success();
  };
  return os;
}

std::string z85_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  // Each group of four bytes, read big-endian, becomes five base-85 digits with the most
  // significant first. For example, 16 bytes give 4 groups and a 20-character key. Bytes after the
  // last whole group are not encoded, so callers pass a multiple of 4.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

// Any failure, whether parsing the dev URL, parsing the version or resolving permissions, returns
// at once, so no partly filled context comes back.
Result<AppContext> build_app_context(std::unique_ptr<Assets> assets) {
  AppContext ctx;
  Config& c = ctx.config;
  c.product_name = "Marblequill";
  c.version = "0.3.4";
  c.identifier = "app.marblequill.desktop";

  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Marblequill";
  w.create = true;
  w.width = 1100;
  w.height = 740;
  w.min_width = 720;
  w.min_height = 520;
  w.visible = false;
  w.focus = false;
  w.focusable = true;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.accept_first_mouse = true;
  w.drag_drop_enabled = false;
  w.incognito = false;
  c.windows.push_back(w);

  auto dev = parse_url("http://127.0.0.1:5175");
  if (!dev) return Result<AppContext>::failure(dev.error());
  c.dev_url = *dev;
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  auto version = parse_semver(c.version);
  if (!version) return Result<AppContext>::failure(version.error());
  ctx.package_info = {c.product_name, *version, "Mira Lindqvist",
                      "Marblequill \u2014 your projects, kept on paper notes.", "app"};

  // Permissions are resolved for the "main" window label only.
  auto permissions = PermissionSet::resolve(permission_catalogue(), "main");
  if (!permissions) return Result<AppContext>::failure(permissions.error());
  ctx.permissions = std::move(*permissions);

  ctx.assets = std::move(assets);
  ctx.default_window_icon = {kWindowIconRgba, 32, 32};
  ctx.bridge_mode = BridgeMode::Plain;
  return ctx;
}

void run(Layer& layer, const Os& os) {
  std::array<uint8_t, 16> raw{};
  if (auto r = os.random_bytes(raw); !r) fatal("failed to read the system random source: " + r.error());
  std::string key = z85_encode(raw);

  std::unique_ptr<Builder> builder = layer.new_builder(key);
  builder->add_window_event_handler(on_main_window_event);
  builder->set_setup(setup_shell);
  builder->enable_standard_menu(true);

  auto assets = std::make_unique<EmbeddedAssets>(kDistTable);
  std::optional<AppContext> context;
  // The lambda captures assets and context by reference, which relies on run_on_thread waiting for
  // the work to end. A failure inside calls fatal, so once started succeeds, context holds a
  // value.
  auto started = os.run_on_thread(kStartupStackBytes, "app-context", [&] {
    auto built = build_app_context(std::move(assets));
    if (!built) fatal("failed to build the application context: " + built.error());
    context = std::move(*built);
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error());

  // Dereferencing context here relies on the guarantee above.
  auto app = builder->build(std::move(*context));
  // An environment fault gets a plain message and exit status 1; every other build failure aborts
  // through fatal.
  if (!app && app.fault() == Fault::Environment) {
    // Not the program's fault: said plainly, and no crash report.
    std::cerr << "error while running application: " << app.error() << std::endl;
    std::exit(1);
  }
  if (!app) fatal("error while running application: " + app.error());
  // The application lives until the process ends.
  App* running = app->release();
  running->run([](App&, RunEvent) {});
}

}  // namespace mq
