// Memory and latency for the largest account the service's bounds allow: 200 boards of 2,000 notes holding the
// account's whole text bound, listed by 8 clients at once, while another account's client asks /auth/me one
// request at a time. Prints the service's peak resident memory and the other client's latency beside the same
// figures for the idle service in the same run, with the ratio. Loopback only; bounded by request timeouts.
//   big_lists seed DB          fills a database the service has made (and is not running on)
//   big_lists measure PORT PID measures the service running on it
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db.h"
#include "util.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBoards = 200;
constexpr int kNotesPerBoard = 2000;
constexpr int kDrawings = 64;  // of 524,288 "€" (1.5 MB) each: with the notes' names, just under 100 MB of text
constexpr int kLists = 8;
const std::string kBigToken = "bench-big-account-token", kOtherToken = "bench-other-account-token";

void seed(const std::string &path) {
  mq::Db db(path, mq::Db::Mode::read);  // as the service left it: no migration of this build's own
  db.exec("BEGIN");
  const std::string big = mq::random_uuid(), other = mq::random_uuid();
  for (const auto &[id, email, token] : {std::tuple{big, "big@bench.test", kBigToken}, std::tuple{other, "other@bench.test", kOtherToken}}) {
    db.run("INSERT INTO users (id, email, created_at) VALUES (?1, ?2, 0)", {id, std::string(email)});
    db.run("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)",
           {mq::hash_hex(token), id, mq::now_ms(), mq::now_ms() + 20LL * 24 * 3600 * 1000});
  }
  std::string drawing;
  for (int i = 0; i < 512 * 1024; ++i) drawing += "\u20ac";
  std::int64_t bytes = 0;
  for (int b = 0; b < kBoards; ++b) {
    const std::string board = mq::random_uuid();
    db.run("INSERT INTO boards (id, user_id, name, color, background_color, position, created_at) VALUES (?1, ?2, ?3, "
           "'#fdf07c', '#b6884f', ?4, 0)",
           {board, big, "board " + std::to_string(b), static_cast<double>(b)});
    for (int n = 0; n < kNotesPerBoard; ++n) {
      const bool drawn = b * kNotesPerBoard + n < kDrawings;
      const std::string name = "n" + std::to_string(n);
      bytes += static_cast<std::int64_t>(name.size() + (drawn ? drawing.size() : 0));
      db.run("INSERT INTO tickets (id, board_id, status, name, drawing, position, rotation, created_at, updated_at) "
             "VALUES (?1, ?2, 'todo', ?3, ?4, ?5, 0.5, 0, 0)",
             {mq::random_uuid(), board, name, drawn ? mq::Value(drawing) : mq::Value(nullptr), static_cast<double>(n)});
    }
  }
  db.exec("COMMIT");
  std::printf("account: %d boards of %d notes, %.1f MB of text (%lld bytes)\n", kBoards, kNotesPerBoard, bytes / 1048576.0,
              static_cast<long long>(bytes));
}

// kB of a /proc/PID/status line.
long status_kb(int pid, const char *field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

struct Latency {
  std::vector<double> ms;
  double p(double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
};

// /auth/me of the other account, one at a time on one keep-alive connection, until `stop` (or `count` requests).
Latency me_requests(int port, const std::atomic<bool> &stop, int count, int &failures) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_read_timeout(30, 0);
  const httplib::Headers h = {{"Authorization", "Bearer " + kOtherToken}};
  Latency l;
  for (int i = 0; (count == 0 || i < count) && !stop; ++i) {
    const auto t0 = Clock::now();
    auto r = cli.Get("/api/auth/me", h);
    l.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r || r->status != 200) ++failures;
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a client, not a flood
  }
  return l;
}

int measure(int port, int pid) {
  int failures = 0;
  std::atomic<bool> never{false};
  me_requests(port, never, 50, failures);  // warm
  const Latency idle_base = [&] {
    Latency l = me_requests(port, never, 500, failures);
    return l;
  }();
  Latency idle = idle_base;
  const long idle_rss = status_kb(pid, "VmRSS:");

  std::atomic<bool> done{false};
  std::atomic<long> peak{idle_rss};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), status_kb(pid, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int me_failures = 0;
  Latency busy;
  std::atomic<bool> lists_done{false};
  std::thread me([&] { busy = me_requests(port, lists_done, 0, me_failures); });
  std::vector<std::thread> lists;
  std::vector<long long> sizes(kLists, 0);
  std::vector<int> statuses(kLists, 0);
  const auto t0 = Clock::now();
  for (int i = 0; i < kLists; ++i)
    lists.emplace_back([&, i] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(120, 0);
      auto r = cli.Get("/api/boards", {{"Authorization", "Bearer " + kBigToken}}, [&](const char *, size_t n) {
        sizes[static_cast<std::size_t>(i)] += static_cast<long long>(n);
        return true;
      });
      statuses[static_cast<std::size_t>(i)] = r ? r->status : 0;
    });
  for (auto &t : lists) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  lists_done = true;
  me.join();
  done = true;
  sampler.join();
  const long hwm = status_kb(pid, "VmHWM:");

  int ok = 0;
  for (int s : statuses) ok += s == 200;
  std::printf("%d parallel lists: %d answered 200 in %.1f s, %.1f MB each\n", kLists, ok, seconds,
              *std::max_element(sizes.begin(), sizes.end()) / 1048576.0);
  const double peak_mb = std::max(peak.load(), hwm) / 1024.0, idle_mb = idle_rss / 1024.0;
  std::printf("service peak RSS:  idle %7.1f MB   with the lists %7.1f MB   ratio %6.1fx   (goal under 1024 MB)\n", idle_mb,
              peak_mb, peak_mb / idle_mb);
  const double p99_idle = idle.p(0.99), p99_busy = busy.p(0.99);
  std::printf("/auth/me p99:      idle %7.2f ms   with the lists %7.2f ms   ratio %6.1fx   (goal under 100 ms; max %.1f ms, %zu "
              "requests, %d failed)\n",
              p99_idle, p99_busy, p99_busy / p99_idle, busy.p(1.0), busy.ms.size(), me_failures);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc == 3) return seed(argv[2]), 0;
  if (mode == "measure" && argc == 4) return measure(std::atoi(argv[2]), std::atoi(argv[3]));
  std::cerr << "usage: big_lists seed DB | big_lists measure PORT PID\n";
  return 2;
}
