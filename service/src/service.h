// The board service: its HTTP operations under "/api", installed on a server.
#pragma once

#include <memory>

#include "config.h"

namespace mq {

namespace http {
class Server;
struct Options;
}  // namespace http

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
