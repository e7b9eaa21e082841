// marblequill-service: the board service the page signs in and syncs with.
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "http.h"
#include "service.h"

namespace {

// Each choice is taken only when its variable is set and not empty. With XDG_DATA_HOME unset and
// HOME=/home/u, for example, the result is /home/u/.local/share/marblequill/service.
std::filesystem::path default_data_dir() {
  // A folder of its own beside the shell's web-view storage, which uses marblequill/ itself.
  if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "marblequill" / "service";
  if (const char *home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "marblequill" / "service";
  // Used only when neither variable helps; it depends on the working directory at start.
  return std::filesystem::current_path() / "marblequill-service-data";
}

void usage(std::ostream &out) {
  out << "usage: marblequill-service [options]\n"
         "\n"
         "  --host ADDR           address to listen on (default 127.0.0.1)\n"
         "  --port N              port to listen on; 0 picks a free one (default 8000)\n"
         "  --db PATH             SQLite database (default $XDG_DATA_HOME/marblequill/service/board.db)\n"
         "  --mail-dir DIR        folder for outgoing mail, one .eml file per message\n"
         "                        (default: \"mail\" beside the database)\n"
         "  --app-url URL         application address used in invitation links (default http://localhost:5175/)\n"
         "  --allow-origin ORIGIN browser origin allowed to call the API; repeat for several. Replaces the defaults:\n"
         "                        marblequill://localhost, http://127.0.0.1:5175, http://localhost:5175,\n"
         "                        http://127.0.0.1:4173, http://localhost:4173\n"
         "  --help                show this text\n"
         "\n"
         "Prints \"listening on http://HOST:PORT\" once it accepts connections; SIGINT or SIGTERM stops it.\n";
}

}  // namespace

int main(int argc, char **argv) {
  mq::Config cfg;
  std::vector<std::string> origins;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and advances i past it, so the loop never reads a value as an
    // option. A missing value exits with status 2, the same status as the other usage errors.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "marblequill-service: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else if (arg == "--host") {
      cfg.host = value();
    } else if (arg == "--port") {
      const std::string v = value();
      char *end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      // Refuses an empty value, trailing characters (strtol stops at the 'x' of "80x", leaving
      // *end non-zero) and anything outside 0–65535.
      if (v.empty() || *end || p < 0 || p > 65535) {
        std::cerr << "marblequill-service: bad port: " << v << "\n";
        return 2;
      }
      cfg.port = static_cast<int>(p);
    } else if (arg == "--db") {
      cfg.db_path = value();
    } else if (arg == "--mail-dir") {
      cfg.mail_dir = value();
    } else if (arg == "--app-url") {
      cfg.app_url = value();
    } else if (arg == "--allow-origin") {
      origins.push_back(value());
    } else {
      std::cerr << "marblequill-service: unknown option " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  // Any --allow-origin replaces the whole default list rather than adding to it.
  cfg.origins = origins.empty() ? mq::default_origins() : origins;

  // libsodium must start before the service makes any codes, tokens or hashes with it.
  if (sodium_init() < 0) {
    std::cerr << "marblequill-service: libsodium failed to start\n";
    return 1;
  }

  // The database holds code and session hashes: what the service creates is its owner's alone.
  umask(077);

  try {
    namespace fs = std::filesystem;
    // Recorded before the path is filled in, so the permission step below can tell the default
    // folder from one the user named.
    const bool default_place = cfg.db_path.empty();
    if (default_place) cfg.db_path = (default_data_dir() / "board.db").string();
    const auto db_dir = fs::absolute(cfg.db_path).parent_path();
    // Checked before create_directories, because afterwards the folder always exists.
    const bool made_dir = !fs::exists(db_dir);
    fs::create_directories(db_dir);
    // Our own folder is made private, also when an older version left it open; a folder the user named is theirs.
    if (made_dir || default_place) fs::permissions(db_dir, fs::perms::owner_all, fs::perm_options::replace);
    // The mail folder defaults to a place inside the database folder, so it gets the same
    // owner-only permissions.
    if (cfg.mail_dir.empty()) cfg.mail_dir = (db_dir / "mail").string();

    // Signals go to one waiting thread that stops the server cleanly; the worker threads never see them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the service and server start any threads, so those threads inherit the mask;
    // sigwait below also needs the signals blocked. SIGPIPE is ignored so that writing to a closed
    // connection fails as an error instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    mq::Service service(cfg);
    mq::http::Server svr(service.http_options());
    service.install(svr);

    int port = 0;
    try {
      // Returns the port actually bound, which is the one to report when --port 0 lets the system
      // pick.
      port = svr.listen(cfg.host, cfg.port);
    } catch (const std::exception &e) {
      throw std::runtime_error("cannot listen on " + cfg.host + ":" + std::to_string(cfg.port) + ": " + e.what());
    }

    std::thread stopper([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      svr.stop();
    });
    // std::endl flushes, so a process reading stdout sees the line as soon as connections are
    // accepted.
    std::cout << "listening on http://" << cfg.host << ":" << port << std::endl;
    const bool ok = svr.run();
    if (stopper.joinable()) {
      // listen ended on its own (not by a signal): wake the waiting thread.
      pthread_kill(stopper.native_handle(), SIGTERM);
      stopper.join();
    }
    // Status 1 when run reports failure; any exception during setup also ends with status 1 after
    // its message.
    return ok ? 0 : 1;
  } catch (const std::exception &e) {
    std::cerr << "marblequill-service: " << e.what() << "\n";
    return 1;
  }
}
