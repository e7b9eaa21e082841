// Each account's serialised board list, kept until a write touches one of its boards. Versions guard against a
// reader storing an answer built from a snapshot older than a write that already invalidated it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "util.h"

namespace mq {

class ListCache {
 public:
  explicit ListCache(std::size_t max_bytes = 256u << 20) : max_bytes_(max_bytes) {}

  // Read before taking the snapshot the answer is built from.
  std::uint64_t version(const std::string &uid) {
    std::lock_guard lock(mutex_);
    return versions_[uid];
  }

  std::shared_ptr<const std::string> get(const std::string &uid, Millis now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(uid);
    if (it == entries_.end()) return nullptr;
    if (it->second.version != versions_[uid] || now >= it->second.valid_until) {
      drop(it);
      return nullptr;
    }
    return it->second.body;
  }

  // The size of the account's last answer, to size the next one's buffer at once.
  std::size_t size_hint(const std::string &uid) {
    std::lock_guard lock(mutex_);
    auto it = sizes_.find(uid);
    return it == sizes_.end() ? 0 : it->second;
  }

  void put(const std::string &uid, std::uint64_t version, std::shared_ptr<const std::string> body, Millis valid_until) {
    std::lock_guard lock(mutex_);
    sizes_[uid] = body->size();
    if (versions_[uid] != version || body->size() > max_bytes_) return;
    if (auto it = entries_.find(uid); it != entries_.end()) drop(it);
    // Past the budget everything goes: entries are cheap to rebuild and this keeps no order to maintain.
    if (bytes_ + body->size() > max_bytes_) {
      entries_.clear();
      bytes_ = 0;
    }
    bytes_ += body->size();
    entries_[uid] = Entry{std::move(body), version, valid_until};
  }

  void invalidate(const std::vector<std::string> &uids) {
    std::lock_guard lock(mutex_);
    for (const auto &uid : uids) {
      ++versions_[uid];
      if (auto it = entries_.find(uid); it != entries_.end()) drop(it);
    }
  }

 private:
  struct Entry {
    std::shared_ptr<const std::string> body;
    std::uint64_t version;
    Millis valid_until;
  };
  void drop(std::unordered_map<std::string, Entry>::iterator it) {
    bytes_ -= it->second.body->size();
    entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> versions_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::size_t> sizes_;
  std::size_t bytes_ = 0;
  const std::size_t max_bytes_;
};

}  // namespace mq
