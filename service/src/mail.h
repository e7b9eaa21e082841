// Outgoing mail: one RFC 5322 message per file in a folder, for a mail transfer agent or a person to pick up.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace mq {

class Mailer {
 public:
  Mailer(std::filesystem::path dir, std::string from);
  // Written under a temporary name and renamed, so readers never see half a message. Throws on failure.
  void send(const std::string &to, const std::string &subject, const std::string &body);
  const std::filesystem::path &dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string from_;
  std::atomic<unsigned> seq_{0};
};

}  // namespace mq
