// LoginThrottle: the limit of failed logins per login key. An attempt takes its place under the lock
// before its password is checked and gives it back when it ends, so that attempts under way count
// against the limit as much as the failures already counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "db/db.hpp"
#include "support/guarded.hpp"
#include "support/keyed_hash.hpp"

namespace velmor::service {

inline constexpr std::uint32_t MAX_LOGIN_FAILURES = 5;
inline constexpr std::int64_t LOGIN_FAILURE_WINDOW_SECS = 300;

// now − since as a signed difference that wraps instead of overflowing; a clock set back gives a
// negative value.
std::int64_t seconds_since(std::int64_t since, std::int64_t now) noexcept;

// Whether a failure counted at `first_failure_unix` still belongs to the window open at `now`.
bool within_failure_window(std::int64_t first_failure_unix, std::int64_t now) noexcept;

class LoginThrottle {
 public:
  class Attempt;

  LoginThrottle() : LoginThrottle(&now_unix) {}
  // `clock` is read under the lock; tests set their own.
  explicit LoginThrottle(std::int64_t (*clock)()) : clock_(clock) {}
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // Lets an attempt for `username` go on, holding its place until it ends; none when the failures
  // counted for its key in the window open now, together with the attempts of that key still under
  // way, have reached the limit. Alice and ALICE share one key although the account lookup tells
  // them apart.
  std::optional<Attempt> reserve(std::string_view username);

  // How many login keys are tracked: those with failures not yet swept and those with attempts under
  // way. What a failure leaves behind is bounded by this, never by the length of a name.
  std::size_t keys_tracked();

 private:
  using Key = KeyedDigest::Digest;

  struct Entry {
    std::uint32_t count = 0;  // failures counted in the window; none is as good as no entry
    std::int64_t first_failure_unix = 0;
    std::uint32_t under_way = 0;  // attempts let through and not yet ended
  };

  struct Entries {
    std::unordered_map<Key, Entry, KeyedHash> map;
    std::size_t size_after_sweep = 0;
  };

  void settle_success(const Key& key);
  void settle_failure(const Key& key, const std::function<void()>& record);
  void release(const Key& key) noexcept;

  static void forget_if_idle(Entries& entries, std::unordered_map<Key, Entry, KeyedHash>::iterator it) noexcept;
  static void sweep_if_grown(Entries& entries, std::int64_t now);

  std::int64_t (*clock_)();
  // Read without the lock: the key never changes.
  KeyedDigest digest_{};
  Guarded<Entries> entries_;
};

// The place of one login attempt. It ends as a success, as a failure, or, when it is dropped first
// (a fault on the way), by giving its place back without counting anything.
class LoginThrottle::Attempt {
 public:
  Attempt(Attempt&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}
  Attempt& operator=(Attempt&&) = delete;
  ~Attempt();

  // The password was right: the failures of the key are forgotten.
  void succeed();

  // The password was wrong: counts the failure and then runs `record` (the audit row) under the same
  // lock, so that the rows of one key come out in the order their failures were counted.
  void fail(const std::function<void()>& record);

 private:
  friend class LoginThrottle;
  Attempt(LoginThrottle& owner, const Key& key) noexcept : owner_(&owner), key_(key) {}

  LoginThrottle* owner_;  // none once settled
  Key key_;
};

}  // namespace velmor::service
