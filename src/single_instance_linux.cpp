#include "single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace mq::gtk {

// The first start binds an abstract socket named after the folder; a later start connects to it,
// and that connection is the request for the panel. A shell that is ending instead answers one byte
// and keeps the connection until the process is gone, which tells the later start when the folder
// is free.
constexpr char kEnding = 'e';

struct SingleInstance::State {
  int fd = -1;
  guint source = 0;
  std::function<void()> on_request;
  bool ending = false;
  std::vector<int> waiting;  // later starts told to wait; closed only with the process

  ~State() {
    if (source) g_source_remove(source);
    if (fd >= 0) close(fd);
  }

  static gboolean on_ready(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<State*>(data);
    while (true) {
      int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) break;
      ucred cred{};
      socklen_t n = sizeof cred;
      bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0 && cred.uid == getuid();
      if (self->ending && same_user && send(peer, &kEnding, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
        self->waiting.push_back(peer);
        continue;
      }
      close(peer);
      if (same_user && !self->ending && self->on_request) self->on_request();
    }
    return G_SOURCE_CONTINUE;
  }
};

SingleInstance::SingleInstance() : state_(std::make_unique<State>()) {}
SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim(const std::string& folder) {
  State& s = *state_;
  std::string name = "marblequill/" + std::to_string(getuid()) + "/" + std::to_string(std::hash<std::string>{}(folder));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace: nothing on disk, gone with the process.
  size_t len = std::min(name.size(), sizeof addr.sun_path - 2);
  std::memcpy(addr.sun_path + 1, name.data(), len);
  socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + len);
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) return Outcome::Failed;
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 && listen(s.fd, 4) == 0) return Outcome::First;
    close(s.fd);
    s.fd = -1;
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0) return Outcome::Failed;
    Answer answer = connect(peer, reinterpret_cast<sockaddr*>(&addr), size) == 0 ? await_answer(peer) : Answer::Gone;
    close(peer);
    switch (answer) {
      case Answer::Served:
        return Outcome::Other;
      case Answer::Ended:
        attempt = -1;  // the folder is free now, or as good as
        continue;
      case Answer::Stuck:
        return Outcome::Failed;
      case Answer::Gone:
        g_usleep(100 * 1000);  // the other one is on its way out
        break;
    }
  }
  return Outcome::Failed;
}

SingleInstance::Answer SingleInstance::await_answer(int peer) {
  // A running shell takes the request when its loop comes to it; one that never does has the request
  // queued all the same.
  pollfd p{peer, POLLIN, 0};
  if (poll(&p, 1, kAnswerWaitMs) <= 0) return Answer::Served;
  char byte = 0;
  ssize_t n = recv(peer, &byte, 1, 0);
  if (n == 0) return Answer::Served;       // taken and closed
  if (n < 0 || byte != kEnding) return Answer::Gone;  // it ended before taking the request
  // It saves what its page holds, at most a few seconds, then ends, which closes the connection.
  p.revents = 0;
  if (poll(&p, 1, kEndWaitMs) <= 0) return Answer::Stuck;
  return Answer::Ended;
}

void SingleInstance::end() { state_->ending = true; }

void SingleInstance::serve(std::function<void()> on_request) {
  State& s = *state_;
  s.on_request = std::move(on_request);
  if (s.fd >= 0 && !s.source) s.source = g_unix_fd_add(s.fd, G_IO_IN, &State::on_ready, &s);
}

}  // namespace mq::gtk
