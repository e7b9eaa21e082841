// A small event-driven HTTP/1.1 server: sockets are served by a few I/O threads, each connection by one of them,
// and handlers run on a worker pool.
// A connection costs no worker while it is idle or while its request is still arriving, every request must
// arrive whole within a fixed deadline (a refused one is closed by it too), and each client address may hold
// only a few connections. When all connections are taken, a new client takes the place of a refused or idle one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", still form-encoded
  std::string body;
  std::string remote;  // the client's address
  Headers headers;
  std::vector<std::string> matches;  // capture groups of the route's pattern

  // First value of a header, any case of its name; empty when absent.
  std::string header(std::string_view name) const;
  bool has_param(std::string_view key) const;
  std::string param(std::string_view key) const;
};

struct Response {
  int status = 200;
  std::string body;
  // When set, the body instead: a buffer the answer shares with whoever keeps it, sent without a copy.
  std::shared_ptr<const std::string> shared_body;
  // When set, the body instead, made while it goes out (chunked): called on the connection's thread each time
  // the part before it is sent, it appends the next part to `out` and returns false once the body is whole.
  // A throw ends the connection, the answer cut short.
  std::function<bool(std::string &out)> stream;
  std::string content_type = "application/json; charset=utf-8";
  Headers headers;
  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

using Handler = std::function<void(const Request &, Response &)>;
// Runs before routing; true means `res` is the whole answer.
using Filter = std::function<bool(const Request &, Response &)>;
// Fills the body of an answer the server makes itself (no route, bad request, too large).
using ErrorBody = std::function<void(Response &, const char *detail)>;
// Adds headers every answer to this request carries, also the server's own refusals once the request's
// headers are known (a browser reads no answer to a cross-origin request without its CORS headers).
using AnswerHeaders = std::function<void(const Request &, Response &)>;

struct Options {
  std::size_t max_body = 4 * 1024 * 1024;
  std::size_t max_header = 16 * 1024;
  // From the connection's start or its previous answer until the next request has arrived whole.
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds write_deadline{30000};
  int connections_per_address = 32;
  int max_connections = 4096;
  int workers = 8;
  // Every byte of every answer is written by these: one thread alone caps how fast large answers go out.
  int io_threads = 4;
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // `pattern` must match the whole path.
  void route(const std::string &method, const std::string &pattern, Handler handler);
  void filter(Filter f);
  void error_body(ErrorBody f);
  void answer_headers(AnswerHeaders f);

  // Binds and listens; a port another socket holds is an error (std::system_error). Returns the port.
  int listen(const std::string &host, int port);
  // Serves until stop(); returns false when serving failed.
  bool run();
  // Safe from any thread.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mq::http
