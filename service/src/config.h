// What the board service is started with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mq {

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

// The page's origins the service answers when none are given.
std::vector<std::string> default_origins();

}  // namespace mq
