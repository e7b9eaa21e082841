// Load figures for the board service: list boards and update note, on 20 boards holding 1,000 notes, each beside
// two baselines that serve the same bytes from memory (the same HTTP server with the same settings, and a plain
// cpp-httplib server), measured by one lean keep-alive client; then by a second client that reads as a plain C
// client does (growing_client.c) against the service and cpp-httplib; and again while 200 slow clients trickle
// header bytes and while refused clients that go on dripping bytes fill every place they can. Loopback only,
// fixed request counts; prints figures, asserts nothing.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "http.h"
#include "util.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBoards = 20;
constexpr int kNotesPerBoard = 50;

std::string read_code(const std::filesystem::path &mail_dir) {
  std::vector<std::filesystem::path> files;
  for (auto &e : std::filesystem::directory_iterator(mail_dir))
    if (e.path().extension() == ".eml") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("no sign-in mail");
  std::ifstream f(files.back());
  std::string text((std::istreambuf_iterator<char>(f)), {});
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("sign-in code is (\\d{5})"))) throw std::runtime_error("no code in mail");
  return m[1];
}

struct Figures {
  double per_second, p50_ms, p99_ms;
};

// A lean keep-alive HTTP/1.1 client: one request at a time, each answer read by its Content-Length into one
// reused buffer, so that the figures are the servers' and not the client's.
class Conn {
 public:
  // `source`: the loopback address it connects from.
  Conn(int port, std::string source) : port_(port), source_(std::move(source)) { buf_.resize(1 << 20); }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;

  // The answer's status, or 0 when none came. A kept-alive connection the server closed is opened again once.
  int exchange(const std::string &request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) return 0;
      if (send_all(request))
        if (const int status = read_answer()) return status;
      close(fd_);
      fd_ = -1;
    }
    return 0;
  }

 private:
  bool open() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, source_.c_str(), &src.sin_addr);
    dst.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&src), sizeof src);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&dst), sizeof dst) == 0) return true;
    close(fd_);
    fd_ = -1;
    return false;
  }

  bool send_all(const std::string &text) {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until `size` bytes are in; false when the connection ends first.
  bool fill(std::size_t size) {
    if (buf_.size() < size) buf_.resize(size);
    while (have_ < size) {
      const ssize_t n = recv(fd_, buf_.data() + have_, buf_.size() - have_, 0);
      if (n <= 0) return false;
      have_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  int read_answer() {
    have_ = 0;
    std::string_view in;
    std::size_t head = std::string_view::npos;
    while (head == std::string_view::npos) {
      if (!fill(have_ + 1)) return 0;
      in = std::string_view(buf_.data(), have_);
      head = in.find("\r\n\r\n");
    }
    std::string lower(in.substr(0, head));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("\r\ncontent-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    if (!fill(head + 4 + length)) return 0;
    return std::atoi(buf_.data() + 9);
  }

  int port_;
  std::string source_;
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t have_ = 0;
};

// `total` requests spread over `clients` threads, each with its own keep-alive connection.
Figures measure(int port, int clients, int total, const std::function<bool(Conn &, int)> &one) {
  std::vector<double> latencies(static_cast<std::size_t>(total));
  std::atomic<int> next{0}, failures{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      // Sixteen to an address, within the service's quota of connections per address.
      Conn conn(port, "127.0.10." + std::to_string(1 + c / 16));
      for (int i; (i = next.fetch_add(1)) < total;) {
        auto t0 = Clock::now();
        if (!one(conn, i)) failures.fetch_add(1);
        latencies[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    });
  for (auto &t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures) std::cerr << "  " << failures << " requests failed\n";
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))]; };
  return {total / seconds, pct(0.50), pct(0.99)};
}

// The same kind of figures from the second client (growing_client.c), which reads as a plain C client does.
Figures measure_growing(const std::string &client, int port, int clients, int total, const std::string &request) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string args[] = {client, std::to_string(port), std::to_string(clients), std::to_string(total), request};
  char *argv[] = {const_cast<char *>(args[0].c_str()), const_cast<char *>(args[1].c_str()), const_cast<char *>(args[2].c_str()),
                  const_cast<char *>(args[3].c_str()), const_cast<char *>(args[4].c_str()), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, client.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("could not run " + client);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f{};
  int failed = 0;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %d", &f.per_second, &f.p50_ms, &f.p99_ms, &failed) != 4)
    throw std::runtime_error(client + " printed no figures");
  if (failed) std::cerr << "  " << failed << " requests failed\n";
  return f;
}

// Slow connections held open beside the measured clients: each sends `head`, then one more byte every `every`,
// and is opened again when the service drops it. `per_address` connections come from each loopback address,
// as that many separate clients behind one address would hold.
class Holders {
 public:
  Holders(int port, int count, int per_address, int first_octet, std::string head, std::chrono::milliseconds every)
      : port_(port), per_address_(per_address), octet_(first_octet), head_(std::move(head)), every_(every),
        fds_(static_cast<std::size_t>(count), -1), next_(fds_.size()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < fds_.size() && !stop_; ++i) {
          if (fds_[i] < 0) {
            if ((fds_[i] = open_from(i)) >= 0 && send(fds_[i], head_.data(), head_.size(), MSG_NOSIGNAL) <= 0) drop(i);
            next_[i] = now + every_;
            continue;
          }
          if (now < next_[i]) continue;
          next_[i] = now + every_;
          // Whatever the service answered is read away; then one more byte, which fails once it has closed.
          char buf[4096];
          while (recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT) > 0) {
          }
          if (send(fds_[i], "a", 1, MSG_NOSIGNAL) != 1) drop(i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      for (int fd : fds_)
        if (fd >= 0) close(fd);
    });
  }
  ~Holders() {
    stop_ = true;
    thread_.join();
  }

 private:
  void drop(std::size_t i) {
    close(fds_[i]);
    fds_[i] = -1;
  }

  int open_from(std::size_t i) {
    const std::size_t address = i / static_cast<std::size_t>(per_address_);
    const std::string source =
        "127." + std::to_string(octet_) + "." + std::to_string(address / 250) + "." + std::to_string(1 + address % 250);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &src.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons(static_cast<uint16_t>(port_));
    if (bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int port_, per_address_, octet_;
  std::string head_;
  std::chrono::milliseconds every_;
  std::vector<int> fds_;
  std::vector<Clock::time_point> next_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// 200 clients, ten to an address, each holding a header line open that never ends.
struct Tricklers : Holders {
  explicit Tricklers(int port)
      : Holders(port, 200, 10, 3, "GET /api/boards HTTP/1.1\r\nHost: x\r\nX-Slow: ", std::chrono::milliseconds(200)) {}
};

// Refused clients that go on sending a byte every 1.5 s: the whole quota of 130 addresses, past the
// service's total of 4,096 connections.
struct Drippers : Holders {
  static constexpr int kCount = 130 * 32;
  explicit Drippers(int port)
      : Holders(port, kCount, 32, 4, "POST /api/tickets HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n",
                std::chrono::milliseconds(1500)) {}
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::cerr << "usage: marblequill-service-load PORT MAIL_DIR GROWING_CLIENT [CLIENTS]\n";
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const std::filesystem::path mail_dir = argv[2];
  const std::string growing_client = argv[3];
  const int clients = argc > 4 ? std::stoi(argv[4]) : 4;

  httplib::Client cli("127.0.0.1", port);
  const std::string email = "load@example.com";
  if (auto r = cli.Post("/api/auth/request-code", json{{"email", email}}.dump(), "application/json"); !r || r->status != 204) {
    std::cerr << "request-code failed\n";
    return 1;
  }
  auto verify = cli.Post("/api/auth/verify", json{{"email", email}, {"code", read_code(mail_dir)}}.dump(), "application/json");
  if (!verify || verify->status != 200) {
    std::cerr << "verify failed\n";
    return 1;
  }
  const std::string token = json::parse(verify->body)["token"];
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

  std::vector<std::string> notes;
  for (int b = 0; b < kBoards; ++b) {
    const std::string board = mq::random_uuid();
    cli.Post("/api/boards", auth, json{{"id", board}, {"name", "board " + std::to_string(b + 1)}}.dump(), "application/json");
    for (int n = 0; n < kNotesPerBoard; ++n) {
      const std::string id = mq::random_uuid();
      static const char *statuses[] = {"todo", "doing", "done"};
      json note = {{"id", id}, {"board_id", board}, {"name", "note " + std::to_string(n + 1)}, {"status", statuses[n % 3]},
                   {"description", "a few words about what this note is for"}, {"position", n + 1}, {"rotation", 1.5}};
      if (auto r = cli.Post("/api/tickets", auth, note.dump(), "application/json"); !r || r->status != 201) {
        std::cerr << "seeding failed\n";
        return 1;
      }
      notes.push_back(id);
    }
  }
  std::printf("seeded %d boards with %zu notes; %d clients on loopback\n", kBoards, notes.size(), clients);

  // The same answers, from memory, on the same server with the same settings.
  const auto listed = cli.Get("/api/boards", auth);
  const auto updated = cli.Patch(("/api/tickets/" + notes[0]).c_str(), auth, json{{"position", 0.5}}.dump(), "application/json");
  if (!listed || !updated) {
    std::cerr << "could not read the answers to copy\n";
    return 1;
  }
  mq::http::Server memory;
  memory.route("GET", "/api/boards", [body = std::make_shared<const std::string>(listed->body)](const mq::http::Request &,
                                                                                                 mq::http::Response &res) {
    res.shared_body = body;
  });
  memory.route("PATCH", R"(/api/tickets/([^/]+))",
               [body = updated->body](const mq::http::Request &, mq::http::Response &res) { res.body = body; });
  const int memory_port = memory.listen("127.0.0.1", 0);
  std::thread memory_thread([&] { memory.run(); });
  // And from a plain cpp-httplib server: what answering these bytes costs elsewhere. Without Nagle's delay,
  // as ours, or its small answers wait for the client's delayed acknowledgement.
  httplib::Server plain;
  plain.set_tcp_nodelay(true);
  const std::string json_type = "application/json; charset=utf-8";
  plain.Get("/api/boards", [&](const httplib::Request &, httplib::Response &res) { res.set_content(listed->body, json_type); });
  plain.Patch(R"(/api/tickets/([^/]+))", [&](const httplib::Request &, httplib::Response &res) { res.set_content(updated->body, json_type); });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread plain_thread([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::string authorization = "Authorization: Bearer " + token + "\r\n";
  const std::string list_request = "GET /api/boards HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization + "\r\n";
  auto update_request = [&](int i) {
    const std::string body = json{{"position", i * 0.5}}.dump();
    return "PATCH /api/tickets/" + notes[static_cast<std::size_t>(i) % notes.size()] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           authorization + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Op {
    const char *name;
    int total;
    std::function<bool(Conn &, int)> one;
    std::string request;  // what the growing client sends each time
  } ops[] = {
      {"list boards", 4000, [&](Conn &c, int) { return c.exchange(list_request) == 200; }, list_request},
      {"update note", 4000, [&](Conn &c, int i) { return c.exchange(update_request(i)) == 200; }, update_request(0)},
  };
  std::printf("%-12s %-34s %8s %10s %9s %9s\n", "operation", "served", "requests", "req/s", "p50 ms", "p99 ms");
  auto row = [](const Op &op, const char *served, const Figures &f) {
    std::printf("%-12s %-34s %8d %10.0f %9.2f %9.2f\n", op.name, served, op.total, f.per_second, f.p50_ms, f.p99_ms);
  };
  auto ratio = [](const Op &op, const Figures &f, const Figures &base, const char *against) {
    std::printf("%-12s %-34s %8s %9.2fx %8.2fx  (throughput / p99 against %s)\n", op.name, "  ratio", "",
                f.per_second / base.per_second, f.p99_ms / base.p99_ms, against);
  };
  for (const auto &op : ops) {
    const Figures service = measure(port, clients, op.total, op.one);
    const Figures baseline = measure(memory_port, clients, op.total, op.one);
    const Figures httplib_baseline = measure(plain_port, clients, op.total, op.one);
    row(op, "by the service", service);
    row(op, "from memory, our server (baseline)", baseline);
    ratio(op, service, baseline, "our server from memory");
    row(op, "from memory, cpp-httplib (baseline)", httplib_baseline);
    ratio(op, service, httplib_baseline, "cpp-httplib from memory");
    // The second client, against the same two, interleaved the same way.
    const Figures growing = measure_growing(growing_client, port, clients, op.total, op.request);
    const Figures growing_baseline = measure_growing(growing_client, plain_port, clients, op.total, op.request);
    row(op, "by the service, growing client", growing);
    row(op, "cpp-httplib, growing client (base)", growing_baseline);
    ratio(op, growing, growing_baseline, "cpp-httplib, growing client");
    // Beside each kind of slow client, against the same run without them.
    auto beside = [&](const char *served, auto holders) {
      Figures f;
      {
        const auto held = holders();
        std::this_thread::sleep_for(std::chrono::seconds(2));  // all connected and, where they will be, refused
        f = measure(port, clients, op.total, op.one);
      }
      row(op, served, f);
      ratio(op, f, service, "neither");
    };
    beside("beside 200 trickling clients", [&] { return std::make_unique<Tricklers>(port); });
    beside("beside 4,160 dripping refused", [&] { return std::make_unique<Drippers>(port); });
  }
  plain.stop();
  plain_thread.join();
  memory.stop();
  memory_thread.join();
  return 0;
}
