// The board service's HTTP operations under "/api".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mq {

namespace http {
class Server;
struct Options;
}  // namespace http

class Db;
class Mailer;

struct Config {
  std::string host = "127.0.0.1";
  int port = 8000;
  std::string db_path;
  std::string mail_dir;
  std::string app_url = "http://localhost:5175/";
  std::vector<std::string> origins;
  std::size_t max_body = 4 * 1024 * 1024;
  // Milliseconds since the epoch; empty is the system clock. Tests move time with it instead of sleeping.
  std::function<std::int64_t()> clock;
};

std::vector<std::string> default_origins();

class Service {
 public:
  explicit Service(Config cfg);
  ~Service();
  void install(http::Server &svr);
  // The server settings the service is meant to run with.
  http::Options http_options() const;
  const Config &config() const { return cfg_; }

  struct Impl;

 private:
  Config cfg_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mq
