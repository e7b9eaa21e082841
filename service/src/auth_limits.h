// Limits on the sign-in calls: a request rate per client address, and a bound on password hashes at once.
// Failed checks are counted in the database (see the auth routes) so a restart doesn't forgive them.
#pragma once

#include <atomic>
#include <mutex>
#include <semaphore>
#include <string>
#include <unordered_map>

#include "util.h"

namespace mq {

class AuthLimits {
 public:
  // A token bucket per address: `burst` calls at once, then one per `refill_ms`.
  bool admit(const std::string &address, Millis now) {
    std::lock_guard lock(mutex_);
    if (buckets_.size() > kMaxBuckets) buckets_.clear();  // a flood of addresses must not grow this without end
    auto [it, fresh] = buckets_.try_emplace(address, Bucket{kBurst, now});
    Bucket &b = it->second;
    if (!fresh) {
      b.tokens = std::min<double>(kBurst, b.tokens + static_cast<double>(now - b.at) / kRefillMs);
      b.at = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

  // Holds one of the few slots for a password hash. Callers beyond the waiting room are turned away at once,
  // so a burst of sign-ins can't occupy every worker.
  class HashSlot {
   public:
    explicit HashSlot(AuthLimits &l) : l_(l) {
      if (l_.hashing_.fetch_add(1) >= kHashQueue) {
        l_.hashing_.fetch_sub(1);
        throw HttpError(429, "too many sign-ins at once — try again in a moment");
      }
      l_.running_.acquire();
    }
    ~HashSlot() {
      l_.running_.release();
      l_.hashing_.fetch_sub(1);
    }
    HashSlot(const HashSlot &) = delete;
    HashSlot &operator=(const HashSlot &) = delete;

   private:
    AuthLimits &l_;
  };

 private:
  static constexpr double kBurst = 60;
  static constexpr double kRefillMs = 1000;
  static constexpr int kHashQueue = 6;
  static constexpr std::size_t kMaxBuckets = 100000;

  struct Bucket {
    double tokens;
    Millis at;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::atomic<int> hashing_{0};
  std::counting_semaphore<> running_{2};
};

}  // namespace mq
