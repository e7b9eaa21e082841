#include "http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <iostream>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace mq::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused client may take to read its answer while what it still sends is read away.
constexpr std::chrono::seconds kDrainFor{2};
// Turned-away connections answered at once; past that a flood of them is closed unanswered.
constexpr int kMaxTurningAway = 64;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded value of `key` in a form-encoded query, if present.
std::optional<std::string> find_param(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) != key) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

template <class Fields>
Headers headers_of(const Fields &fields) {
  Headers out;
  for (const auto &f : fields) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

bool is_literal(const std::string &pattern) { return pattern.find_first_of("()[]*+?\\.^$|{}") == std::string::npos; }

}  // namespace

std::string Request::header(std::string_view name) const {
  for (const auto &[k, v] : headers)
    if (beast::iequals(k, beast::string_view(name.data(), name.size()))) return v;
  return {};
}

bool Request::has_param(std::string_view key) const { return find_param(query, key).has_value(); }
std::string Request::param(std::string_view key) const { return find_param(query, key).value_or(std::string()); }

struct Route {
  std::string method;
  std::string literal;  // set when the pattern has no regex syntax
  std::regex pattern;
  Handler handler;
};

class Session;

struct Server::Impl {
  Options opt;
  std::vector<Route> routes;
  Filter filter;
  AnswerHeaders answer_headers;
  ErrorBody error_body = [](Response &res, const char *detail) {
    res.body = std::string("{\"detail\":\"") + detail + "\"}";
  };
  // Sessions are spread over the I/O threads; what they count and list together is under this lock. Declared
  // before the I/O contexts so that sessions they still own can count down.
  std::mutex registry;
  std::unordered_map<std::string, int> per_address;
  int open = 0;
  int turning_away = 0;
  // Connections that may be closed to make room for a new client under the total cap, oldest first.
  std::list<Session *> refused, waiting;
  // One context per I/O thread, each connection on one of them: a connection's handlers run one at a time
  // without a strand, and a request's read and answer never wake another I/O thread (sharing one context
  // among the threads cost several wake-ups a request).
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::size_t next_io = 0;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::thread_pool workers;

  explicit Impl(Options o)
      : opt(o), ios(contexts(std::max(1, o.io_threads))), acceptor(*ios[0]), retry(*ios[0]),
        workers(static_cast<std::size_t>(std::max(1, o.workers))) {
    for (auto &io : ios) keep_running.push_back(asio::make_work_guard(*io));
  }

  static std::vector<std::unique_ptr<asio::io_context>> contexts(int n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  void accept();
  // Under `registry`: frees the place of a refused or idle connection and gives it back to be closed.
  bool make_room(std::shared_ptr<Session> &victim);
  void dispatch(Request &req, Response &res) const;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Counted by the acceptor before it is made. A turned-away session is answered 503 and closed; it counts
  // toward no quota.
  Session(Server::Impl &s, tcp::socket socket, std::string remote, bool turned_away = false)
      : s_(s), stream_(std::move(socket)), remote_(std::move(remote)), turned_away_(turned_away) {}
  ~Session() { release(); }

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(s_.opt.max_header));
    // The length is checked once the whole header is in: checked by the parser, a length ahead of the
    // Origin header would make a refusal without the headers the page needs to read it.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // One deadline for the whole request, not reset by each byte that trickles in.
    deadline_ = Clock::now() + s_.opt.request_deadline;
    stream_.expires_at(deadline_);
    queue_in(&s_.waiting);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void turn_away() {
    deadline_ = Clock::now() + kDrainFor;
    refuse(503, "too many connections");
  }

  // Ends the connection now (on its own strand); its place counts as free at once. Safe to call more than once.
  void close() {
    release();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void on_header(beast::error_code ec) {
    if (ec) return failed(ec);
    const auto &m = parser_->get();
    // Two lengths leave it open where the body ends; a proxy in front may have read it the other way.
    if (m.count(bhttp::field::content_length) > 1 || m[bhttp::field::content_length].find(',') != beast::string_view::npos)
      return refuse(400, "bad request");
    // A body whose last coding is not chunked has no end this side can find; read as no body, it would run
    // as the next request.
    if (m.count(bhttp::field::transfer_encoding) && !parser_->chunked()) return refuse(400, "bad request");
    if (const auto length = parser_->content_length(); length && *length > s_.opt.max_body)
      return refuse(413, "request body too large");
    parser_->body_limit(s_.opt.max_body);
    if (parser_->is_done()) return on_request();
    // Clients such as curl wait for this before they send a larger body.
    if (beast::iequals(m[bhttp::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                               [self = shared_from_this()](beast::error_code ec2, std::size_t) {
                                 if (ec2) return self->close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->failed(ec);
      self->on_request();
    });
  }

  void on_request() {
    queue_in(nullptr);
    auto msg = parser_->release();
    parser_.reset();
    keep_alive_ = msg.keep_alive();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    const std::string_view target(msg.target().data(), msg.target().size());
    const auto q = target.find('?');
    req->path = percent_decode(target.substr(0, q), false);
    if (q != std::string_view::npos) req->query = std::string(target.substr(q + 1));
    req->headers = headers_of(msg);
    req->body = std::move(msg.body());
    req->remote = remote_;
    asio::post(s_.workers, [self = shared_from_this(), req]() mutable {
      auto res = std::make_shared<Response>();
      self->s_.dispatch(*req, *res);
      // The worker keeps no share of the session, so that it always ends on its strand.
      const auto io = self->stream_.get_executor();
      asio::post(io, [self = std::move(self), res] { self->write(*res, self->keep_alive_); });
    });
  }

  void failed(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return refuse(413, "request body too large");
    if (ec == bhttp::error::header_limit) return refuse(431, "request header too large");
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message)
      return refuse(400, "bad request");
    // Timed out, closed or reset: nothing useful to answer.
    close();
  }

  void refuse(int status, const char *detail) {
    Response res;
    res.status = status;
    if (s_.answer_headers && parser_ && parser_->is_header_done()) {
      Request req;
      const auto &m = parser_->get();
      req.method = std::string(m.method_string());
      req.headers = headers_of(m);
      req.remote = remote_;
      s_.answer_headers(req, res);
    }
    s_.error_body(res, detail);
    draining_ = true;
    // A turned-away session holds no place that closing it would free.
    queue_in(turned_away_ ? nullptr : &s_.refused);
    // The answer and the reading away after it share one deadline, within the request's own.
    write(res, false, std::min(deadline_, Clock::now() + kDrainFor));
  }

  // After a refusal the client may still be sending the body; reading it away for a moment lets it see the
  // answer instead of a reset connection.
  void drain() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > 2 * self->s_.opt.max_body) return self->close();
      self->drain();
    });
  }

  void write(Response &res, bool keep_alive, std::optional<Clock::time_point> until = std::nullopt) {
    if (res.stream) return write_stream(res, keep_alive);
    // The message only points at the body, which this write keeps alive: a shared one is never copied.
    std::shared_ptr<const std::string> body =
        res.shared_body ? std::move(res.shared_body) : std::make_shared<const std::string>(std::move(res.body));
    auto msg = std::make_shared<bhttp::response<bhttp::span_body<const char>>>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    for (auto &[k, v] : res.headers) msg->insert(beast::string_view(k), beast::string_view(v));
    if (res.status != 204 && res.status != 304) {
      msg->set(bhttp::field::content_type, res.content_type);
      msg->body() = {body->data(), body->size()};
    }
    msg->keep_alive(keep_alive);
    msg->prepare_payload();
    stream_.expires_at(until.value_or(Clock::now() + s_.opt.write_deadline));
    bhttp::async_write(stream_, *msg, [self = shared_from_this(), msg, body](beast::error_code ec, std::size_t) {
      if (!ec && self->draining_) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return self->drain();
      }
      if (ec || !msg->keep_alive()) return self->close();
      self->read();
    });
  }

  // One part of a streamed body in memory at a time; the whole answer has the same deadline as any other.
  struct Parts {
    std::function<bool(std::string &)> make;
    std::string part;
  };

  void write_stream(Response &res, bool keep_alive) {
    auto msg = std::make_shared<bhttp::response<bhttp::empty_body>>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    for (auto &[k, v] : res.headers) msg->insert(beast::string_view(k), beast::string_view(v));
    msg->set(bhttp::field::content_type, res.content_type);
    msg->keep_alive(keep_alive);
    msg->chunked(true);
    auto head = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*msg);
    auto parts = std::make_shared<Parts>(Parts{std::move(res.stream), {}});
    stream_.expires_at(Clock::now() + s_.opt.write_deadline);
    bhttp::async_write_header(stream_, *head, [self = shared_from_this(), msg, head, parts](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->write_part(parts, msg->keep_alive());
    });
  }

  void write_part(std::shared_ptr<Parts> parts, bool keep_alive) {
    bool more = true;
    parts->part.clear();
    try {
      while (more && parts->part.empty()) more = parts->make(parts->part);
    } catch (const std::exception &e) {
      std::cerr << "marblequill-service: an answer was cut short: " << e.what() << "\n";
      return close();
    }
    if (parts->part.empty()) return end_stream(std::move(parts), keep_alive);
    asio::async_write(stream_, bhttp::make_chunk(asio::buffer(parts->part)),
                      [self = shared_from_this(), parts, more, keep_alive](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (more) return self->write_part(parts, keep_alive);
                        self->end_stream(parts, keep_alive);
                      });
  }

  void end_stream(std::shared_ptr<Parts> parts, bool keep_alive) {
    parts->make = nullptr;  // what made the parts (a snapshot, say) ends before the next request
    parts->part = std::string();
    asio::async_write(stream_, bhttp::make_chunk_last(), [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      if (ec || !keep_alive) return self->close();
      self->read();
    });
  }

  // Moves this session to the back of one of the server's lists of closable connections, or out of them.
  void queue_in(std::list<Session *> *q) {
    std::lock_guard lock(s_.registry);
    if (!released_) queue_locked(q);
  }

  void queue_locked(std::list<Session *> *q) {
    if (queue_) queue_->erase(at_);
    queue_ = q;
    if (queue_) at_ = queue_->insert(queue_->end(), this);
  }

  void release() {
    std::lock_guard lock(s_.registry);
    release_locked();
  }

  void release_locked() {
    if (released_) return;
    released_ = true;
    queue_locked(nullptr);
    if (turned_away_) {
      --s_.turning_away;
      return;
    }
    if (--s_.per_address[remote_] <= 0) s_.per_address.erase(remote_);
    --s_.open;
  }

  friend struct Server::Impl;

  Server::Impl &s_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
  bool turned_away_;
  bool released_ = false;
  bool keep_alive_ = false;
  bool draining_ = false;
  std::size_t drained_ = 0;
  Clock::time_point deadline_;
  std::list<Session *> *queue_ = nullptr;
  std::list<Session *>::iterator at_;
  std::array<char, 16384> discard_;
};

void Server::Impl::accept() {
  // Connections go to the I/O threads in turn.
  asio::io_context &io = *ios[next_io++ % ios.size()];
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    std::shared_ptr<Session> victim;
    // Out of descriptors before the cap: a new client still takes an idle or refused one's place, once its
    // descriptor is closed on its strand.
    if (ec == asio::error::no_descriptors) {
      {
        std::lock_guard lock(registry);
        make_room(victim);
      }
      if (victim)
        return asio::post(victim->stream_.get_executor(), [this, victim] {
          victim->close();
          accept();
        });
    }
    if (ec) {
      // Out of descriptors or similar: wait a moment instead of spinning on the same failure.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    beast::error_code e;
    const auto peer = socket.remote_endpoint(e);
    if (e) return accept();
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    std::string remote = address.to_string();
    socket.set_option(tcp::no_delay(true), e);
    enum { serve, turn_away, drop } what;
    {
      std::lock_guard lock(registry);
      const auto it = per_address.find(remote);
      const bool over_quota = it != per_address.end() && it->second >= opt.connections_per_address;
      if (!over_quota && (open < opt.max_connections || make_room(victim))) {
        what = serve;
        ++per_address[remote];
        ++open;
      } else if (turning_away < kMaxTurningAway) {
        what = turn_away;
        ++turning_away;
      } else {
        what = drop;
      }
    }
    if (victim) asio::post(victim->stream_.get_executor(), [victim] { victim->close(); });
    if (what == serve) {
      auto session = std::make_shared<Session>(*this, std::move(socket), std::move(remote));
      asio::dispatch(session->stream_.get_executor(), [session] { session->read(); });
    } else if (what == turn_away) {
      auto session = std::make_shared<Session>(*this, std::move(socket), std::move(remote), true);
      asio::dispatch(session->stream_.get_executor(), [session] { session->turn_away(); });
    } else {
      socket.close(e);
    }
    accept();
  });
}

// Under the total cap a new client takes the place of the oldest refused connection, else of the one that
// has waited longest for its next request; connections with a request in hand are never cut.
bool Server::Impl::make_room(std::shared_ptr<Session> &victim) {
  for (auto *q : {&refused, &waiting})
    if (!q->empty()) {
      Session *v = q->front();
      // One already being destroyed only waits for this lock to go: its place is freed all the same.
      victim = v->weak_from_this().lock();
      v->release_locked();
      return true;
    }
  return false;
}

void Server::Impl::dispatch(Request &req, Response &res) const {
  try {
    if (answer_headers) answer_headers(req, res);
    if (filter && filter(req, res)) return;
    for (const Route &r : routes) {
      if (r.literal.empty()) {
        std::smatch m;
        if (r.method != req.method || !std::regex_match(req.path, m, r.pattern)) continue;
        req.matches.assign(m.begin(), m.end());
      } else if (r.method != req.method || r.literal != req.path) {
        continue;
      }
      r.handler(req, res);
      return;
    }
    res.status = 404;
    error_body(res, "not found");
  } catch (const std::exception &e) {
    std::cerr << "marblequill-service: " << req.method << " " << req.path << ": " << e.what() << "\n";
    res.status = 500;
    res.body.clear();
    res.shared_body.reset();
    error_body(res, "internal error");
  }
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() {
  stop();
  impl_->workers.join();
}

void Server::route(const std::string &method, const std::string &pattern, Handler handler) {
  Route r{method, is_literal(pattern) ? pattern : std::string(), std::regex(pattern), std::move(handler)};
  impl_->routes.push_back(std::move(r));
}

void Server::filter(Filter f) { impl_->filter = std::move(f); }
void Server::error_body(ErrorBody f) { impl_->error_body = std::move(f); }
void Server::answer_headers(AnswerHeaders f) { impl_->answer_headers = std::move(f); }

int Server::listen(const std::string &host, int port) {
  tcp::resolver resolver(*impl_->ios[0]);
  const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service);
  const tcp::endpoint endpoint = results.begin()->endpoint();
  auto &a = impl_->acceptor;
  a.open(endpoint.protocol());
  // Address reuse only skips the wait after a restart; a port some other socket listens on stays refused.
  a.set_option(tcp::acceptor::reuse_address(true));
  a.bind(endpoint);
  a.listen(asio::socket_base::max_listen_connections);
  return a.local_endpoint().port();
}

bool Server::run() {
  std::atomic<bool> ok{true};
  auto serve = [this, &ok](asio::io_context &io) {
    try {
      io.run();
    } catch (const std::exception &e) {
      std::cerr << "marblequill-service: " << e.what() << "\n";
      ok = false;
      stop();
    }
  };
  impl_->accept();
  std::vector<std::thread> more;
  for (std::size_t i = 1; i < impl_->ios.size(); ++i) more.emplace_back(serve, std::ref(*impl_->ios[i]));
  serve(*impl_->ios[0]);
  for (auto &t : more) t.join();
  return ok;
}

void Server::stop() {
  for (auto &io : impl_->ios) io->stop();
}

}  // namespace mq::http
