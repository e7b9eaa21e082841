// Raw loopback sockets for the service tests: requests sent byte for byte as written, from any 127.x.y.z
// source address, so that one test can act as many clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace mq::test {

// A connected socket from `source`, or -1. Reads give up after `read_timeout`.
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

}  // namespace mq::test
