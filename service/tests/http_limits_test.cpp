// The HTTP server's own limits on an in-process server with small caps: its refusals, the request deadline,
// the per-address quota and the total cap. Loopback only; every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "http.h"
#include "loopback.h"

namespace {

using namespace std::chrono_literals;
using mq::test::connect_from;
using mq::test::send_all;
using Clock = std::chrono::steady_clock;

constexpr int kPerAddress = 3;
constexpr int kCap = 6;
constexpr auto kDeadline = 3s;

const std::string kHello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kCount = "POST /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kTooLong = "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n";

struct Answer {
  int status = 0;
  std::string head, body;
  bool whole = false;  // the body is as long as its Content-Length says
};

Answer parse(const std::string &text) {
  Answer a;
  const auto end = text.find("\r\n\r\n");
  if (text.size() < 12 || end == std::string::npos) return a;
  a.status = std::atoi(text.c_str() + 9);
  a.head = text.substr(0, end);
  a.body = text.substr(end + 4);
  const auto at = a.head.find("Content-Length: ");
  a.whole = at != std::string::npos && std::stoul(a.head.substr(at + 16)) == a.body.size();
  return a;
}

// One answer on a connection that stays open: the head, then as many body bytes as it declares.
Answer ask(int fd, const std::string &request) {
  if (!send_all(fd, request)) return {};
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
    const Answer a = parse(text);
    if (a.whole) return a;
  }
  return parse(text);
}

// The connection was closed by the other side: nothing more to read and no answer left unread.
bool closed_by_server(int fd) {
  char buf[256];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
  }
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    mq::http::Options o;
    o.connections_per_address = kPerAddress;
    o.max_connections = kCap;
    o.request_deadline = kDeadline;
    server_ = std::make_unique<mq::http::Server>(o);
    server_->route("GET", "/hello", [](const mq::http::Request &, mq::http::Response &res) { res.body = "\"hello\""; });
    server_->route("POST", "/count", [this](const mq::http::Request &, mq::http::Response &res) {
      ++ran_;
      res.status = 204;
    });
    server_->route("GET", "/hold", [held = held_.get_future().share()](const mq::http::Request &, mq::http::Response &res) {
      held.wait_for(10s);
      res.body = "\"held\"";
    });
    port_ = server_->listen("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->run(); });
  }

  void TearDown() override {
    release_holds();
    for (int fd : fds_) close(fd);
    server_->stop();
    thread_.join();
  }

  void release_holds() {
    if (!released_.exchange(true)) held_.set_value();
  }

  // A socket the fixture closes at the end.
  int open_from(const std::string &source, std::chrono::milliseconds read_timeout = 5s) {
    const int fd = connect_from(port_, source, read_timeout);
    EXPECT_GE(fd, 0) << source;
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  std::unique_ptr<mq::http::Server> server_;
  int port_ = 0;
  std::atomic<int> ran_{0};
  std::promise<void> held_;
  std::atomic<bool> released_{false};
  std::thread thread_;
  std::vector<int> fds_;
};

TEST_F(Limits, RefusalsAreWholeAnswersThatCloseTheConnection) {
  // What follows each request's head, were it read as a request of its own.
  const std::string smuggled = "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char *name;
    std::string request;
    int status;
    int ran;
  } cases[] = {
      {"length past the limit", kTooLong, 413, 0},
      {"gzip", "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400, 0},
      {"identity", "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled, 400, 0},
      {"chunked, then gzip", "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400, 0},
      {"gzip on a second line", "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
       400, 0},
      {"gzip beside a length",
       "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
           smuggled,
       400, 0},
      // The one coding this server reads: its body ends the request, and the request runs once.
      {"chunked", "POST /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 204, 1},
  };
  int address = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ran_ = 0;
    // Each from an address of its own: a refused connection keeps its place while it reads away the rest.
    const int fd = open_from("127.0.7." + std::to_string(++address));
    ASSERT_TRUE(send_all(fd, c.request));
    const auto got = mq::test::read_until_closed(fd);
    const Answer a = parse(got.text);
    EXPECT_EQ(a.status, c.status) << got.text;
    EXPECT_TRUE(got.clean) << "reset instead of closed";
    if (c.status != 204) {
      EXPECT_TRUE(a.whole) << got.text;
      EXPECT_NE(a.head.find("Connection: close"), std::string::npos) << a.head;
    }
    EXPECT_EQ(ran_, c.ran);
  }
}

TEST_F(Limits, EveryConnectionEndsByTheRequestDeadlineWhateverItKeepsSending) {
  // All at once, each dripping a byte every 200 ms for longer than the deadline allows.
  struct Case {
    const char *name;
    std::string start;
    int status;  // of the answer it gets before it is closed; 0 for none
  } cases[] = {
      {"refused for its length", kTooLong, 413},
      {"refused for its coding", "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"refused for its header size", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n", 431},
      {"a header that never ends", "GET /hello HTTP/1.1\r\nX-Slow: ", 0},
      {"a body that never ends", "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", 0},
  };
  const std::size_t n = std::size(cases);
  std::vector<int> fds(n);
  std::vector<std::string> got(n);
  std::vector<std::optional<Clock::duration>> closed_after(n);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    fds[i] = open_from("127.0.0." + std::to_string(10 + i));
    ASSERT_TRUE(send_all(fds[i], cases[i].start));
  }
  while (Clock::now() - start < kDeadline + 6s) {
    bool all_closed = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (closed_after[i]) continue;
      char buf[4096];
      for (ssize_t r; (r = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got[i].append(buf, static_cast<std::size_t>(r));
      // A send fails once the server has closed its end (the first after the close draws a reset).
      if (send(fds[i], "a", 1, MSG_NOSIGNAL) != 1)
        closed_after[i] = Clock::now() - start;
      else
        all_closed = false;
    }
    if (all_closed) break;
    std::this_thread::sleep_for(200ms);
  }
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(closed_after[i].has_value()) << "still open after " << (kDeadline + 6s).count() << " s";
    // The deadline, and the moment it takes to see the close (on a slow machine, or a sanitizer build).
    EXPECT_LT(*closed_after[i], kDeadline + 2s);
    EXPECT_EQ(parse(got[i]).status, cases[i].status) << got[i].substr(0, 200);
  }
}

TEST_F(Limits, ANewAddressIsServedWhileTheCapIsFull) {
  struct Case {
    const char *name;
    std::string start;  // what each of the connections filling the cap has sent
  } cases[] = {
      {"idle connections", ""},
      {"refused connections", kTooLong},
      {"requests still arriving", "GET /hello HTTP/1.1\r\nX-Slow: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> filling;
    for (int i = 0; i < kCap; ++i) {
      filling.push_back(connect_from(port_, "127.0.1." + std::to_string(1 + i / kPerAddress)));
      ASSERT_TRUE(send_all(filling.back(), c.start));
    }
    std::this_thread::sleep_for(100ms);  // each refusal is answered
    const int fd = connect_from(port_, "127.0.1.99", 2s);
    const Answer a = ask(fd, kHello);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "\"hello\"");
    close(fd);
    for (int f : filling) close(f);
    std::this_thread::sleep_for(100ms);  // the server sees them go
  }
}

TEST_F(Limits, RefusedConnectionsMakeRoomBeforeIdleOnesAndTheOldestIdleBeforeNewerOnes) {
  std::vector<int> refused, idle;
  for (int i = 0; i < kCap / 2; ++i) {
    idle.push_back(open_from("127.0.2.1"));
    refused.push_back(open_from("127.0.2.2"));
    ASSERT_TRUE(send_all(refused.back(), kTooLong));
  }
  std::this_thread::sleep_for(100ms);
  // Each newcomer stays connected, so each one takes a place.
  for (int i = 0; i < kCap / 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ask(open_from("127.0.2." + std::to_string(10 + i)), kHello).status, 200);
    for (int fd : idle) EXPECT_FALSE(closed_by_server(fd));
  }
  EXPECT_EQ(ask(open_from("127.0.2.20"), kHello).status, 200);
  EXPECT_TRUE(closed_by_server(idle[0]));
  EXPECT_FALSE(closed_by_server(idle[1]));
  EXPECT_FALSE(closed_by_server(idle[2]));
}

TEST_F(Limits, TurnedAwayClientsReadAWholeAnswer) {
  struct Case {
    const char *name;
    std::string prefix;  // of the fillers' addresses, `kPerAddress` connections to each
    int fillers;
    bool hold;  // each filler has a request in hand, which can't be cut to make room
    std::string newcomer;
  } cases[] = {
      {"over the address's quota", "127.0.3.", kPerAddress, false, "127.0.3.1"},
      {"the cap full of requests in hand", "127.0.4.", kCap, true, "127.0.4.99"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.fillers; ++i) {
      const int fd = open_from(c.prefix + std::to_string(1 + i / kPerAddress));
      if (c.hold) ASSERT_TRUE(send_all(fd, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(100ms);
    // Sent at once, before the answer: the service must read it away for the client to see the answer.
    const int fd = open_from(c.newcomer);
    ASSERT_TRUE(send_all(fd, kCount));
    const auto got = mq::test::read_until_closed(fd);
    const Answer a = parse(got.text);
    EXPECT_EQ(a.status, 503) << got.text;
    EXPECT_EQ(a.body, R"({"detail":"too many connections"})");
    EXPECT_TRUE(a.whole) << got.text;
    EXPECT_TRUE(got.clean) << "reset instead of closed";
    EXPECT_EQ(ran_, 0);
  }
}

TEST_F(Limits, RandomlyMutatedRequestsLeaveEveryPlaceFree) {
  // Several clients at once, from several addresses, over and past the quota and the cap, send requests
  // cut, doubled or with bytes changed at random. Fixed seeds: a failure repeats.
  const std::vector<std::string> requests = {
      kHello,
      kCount,
      kTooLong,
      "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello",
      kHello + kHello + kCount,
  };
  std::vector<std::thread> clients;
  for (unsigned t = 0; t < 4; ++t)
    clients.emplace_back([&, t] {
      std::mt19937 rng(t + 1);
      auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
      for (int i = 0; i < 150; ++i) {
        std::string text = requests[pick(requests.size())];
        for (std::size_t m = pick(4); m-- > 0 && !text.empty();) {
          const std::size_t at = pick(text.size());
          switch (pick(4)) {
            case 0: text[at] = static_cast<char>(rng()); break;
            case 1: text.erase(at, pick(8)); break;
            case 2: text.insert(at, text.substr(at, pick(16))); break;
            default: text.resize(at); break;
          }
        }
        const int fd = connect_from(port_, "127.0.5." + std::to_string(1 + pick(3)), 2s);
        if (fd < 0) continue;
        const std::size_t split = pick(text.size() + 1);
        send_all(fd, text.substr(0, split));
        send_all(fd, text.substr(split));
        // Half the time the client says it is done; else it leaves while the answer may be on its way.
        if (pick(2)) {
          shutdown(fd, SHUT_WR);
          mq::test::read_until_closed(fd);
        }
        close(fd);
      }
    });
  for (auto &c : clients) c.join();

  // Every place the storm held comes free again, by the deadline at the latest: the whole quota of its
  // addresses and the whole cap are then served at once.
  bool all_served = false;
  for (const auto until = Clock::now() + kDeadline + 3s; !all_served && Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    std::vector<int> all;
    for (int i = 0; i < kCap; ++i) all.push_back(connect_from(port_, "127.0.5." + std::to_string(1 + i / kPerAddress), 2s));
    all_served = std::all_of(all.begin(), all.end(), [](int fd) {
      const Answer a = ask(fd, kHello);
      return a.status == 200 && a.body == "\"hello\"";
    });
    for (int fd : all) close(fd);
  }
  EXPECT_TRUE(all_served);
}

}  // namespace
