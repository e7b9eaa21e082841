// What the service's tests share: the sign-in figures they hold it to, raw HTTP exchanges from any loopback
// source address, and the mail folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace mq::test {

// What the README promises about sign-in, which the tests hold the service to.
inline constexpr struct {
  std::int64_t code_life = 10 * 60 * 1000;  // ms
  int code_tries = 5;                       // wrong tries from the account's own addresses that use a code up
  int mails_per_hour = 5;  // for each of two shares: asked from the account's addresses, and from anywhere else
  int stranger_checks_per_day = 10;  // failed checks on one account from all other addresses together
  int address_failures_per_day = 10;  // failed checks from one client address before it pauses
} kSignIn;

// A connected socket from `source`: every 127.x.y.z address reaches loopback, so tests can act as many clients.
// Reads give up after `read_timeout`.
inline int connect_from(int port, const std::string &source = "127.0.0.1",
                        std::chrono::milliseconds read_timeout = std::chrono::seconds(10)) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{static_cast<time_t>(read_timeout.count() / 1000), static_cast<suseconds_t>(read_timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline bool send_all(int fd, const std::string &text) {
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

struct Received {
  std::string text;
  bool clean = false;  // ended by the peer's orderly close, not by a reset or the read timeout
};

inline Received read_until_closed(int fd) {
  Received r;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) r.text.append(buf, static_cast<std::size_t>(n));
  r.clean = n == 0;
  return r;
}

// Sends `text` exactly as given and reads the answer until the service closes.
inline std::string raw_exchange(int port, const std::string &text, const std::string &source = "127.0.0.1") {
  int fd = connect_from(port, source);
  if (fd < 0) return {};
  send_all(fd, text);
  std::string out = read_until_closed(fd).text;
  close(fd);
  return out;
}

inline int status_of(const std::string &answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }
inline std::string body_of(const std::string &answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

inline std::string request_text(const std::string &method, const std::string &path, const std::string &body,
                                const std::string &token = "", const std::string &headers = "",
                                const char *type = "application/json") {
  std::string t = method + " /api" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
  if (!token.empty()) t += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) t += std::string("Content-Type: ") + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return t + "\r\n" + body;
}

struct Mail {
  std::string subject, body;
};

// The mails to `email` in the folder, oldest first.
inline std::vector<Mail> mails_to(const std::filesystem::path &dir, const std::string &email) {
  std::vector<std::filesystem::path> files;
  for (auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".eml") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Mail> found;
  for (const auto &file : files) {
    std::ifstream f(file);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    if (text.find("\r\nTo: " + email + "\r\n") == std::string::npos) continue;
    static const std::regex subject("Subject: ([^\r]*)");
    std::smatch m;
    std::regex_search(text, m, subject);
    found.push_back({m[1], text.substr(text.find("\r\n\r\n") + 4)});
  }
  return found;
}

// The sign-in code in a mail's body; empty when there is none.
inline std::string code_in(const std::string &body) {
  static const std::regex code("\\b(\\d{5})\\b");
  std::smatch m;
  return std::regex_search(body, m, code) ? std::string(m[1]) : std::string();
}

}  // namespace mq::test
