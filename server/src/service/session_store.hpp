// SessionStore: the open portal sessions, by token. A session lives while its expiry lies ahead and
// while its account is still the one it was opened for: active, with the same password hash and role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/db.hpp"
#include "result.hpp"
#include "support/app_error.hpp"
#include "support/guarded.hpp"
#include "support/keyed_hash.hpp"

namespace velmor::service {

// now + minutes × 60 in 64-bit arithmetic that wraps: a huge lifetime may land in the past.
std::int64_t session_expiry(std::int64_t now, std::uint64_t session_minutes) noexcept;

// 32 random bytes as 64 lowercase hex digits.
std::string new_session_token();

// The user and role of a live session, copied out of the store.
struct SessionUser {
  std::string user;
  std::string role;
};

class SessionStore {
 public:
  // Why a check found no live session: none under the token (never issued, expired, ended, or its
  // account changed), or the account could not be read, in which case the session is kept as it was.
  enum class Refusal { ended, storage_error };

  // Reads the active account of a name, as Db::find_user does.
  using AccountReader = std::function<AppResult<std::optional<UserRow>>(std::string_view username)>;

  // `clock` is read under the lock and `new_token` draws the tokens; tests and the fuzzer set their own.
  explicit SessionStore(std::uint64_t session_minutes, std::int64_t (*clock)() = &now_unix,
                        std::string (*new_token)() = &new_session_token)
      : session_minutes_(session_minutes), clock_(clock), new_token_(new_token) {}
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Opens a session for the account as the login found it and returns its token. Expired sessions
  // are not purged here.
  std::string create(const UserRow& account);

  // Purges every expired session and finds the live one under `token`; then, with no lock held, reads
  // its account. A session whose account is gone, disabled, or has another password hash or role
  // ends here. Only a session whose account still matches is renewed, and only if no logout or purge
  // took it while the account was read.
  Result<SessionUser, Refusal> check(std::string_view token, const AccountReader& read_account);

  // Ends the session under `token` whatever its expiry. When there was one, `on_ended` runs with its
  // user while the lock is still held, so that no check sees the session after its end is recorded.
  void end(std::string_view token, const std::function<void(std::string_view user)>& on_ended);

  // Sessions held, the expired ones that no check has purged yet included.
  std::size_t size();

 private:
  using Digest = KeyedDigest::Digest;

  struct Session {
    std::string user;
    std::string role;
    Digest password;                // keyed digest of the password hash the session was opened with
    std::int64_t expires_unix = 0;  // live while greater than now
  };

  std::uint64_t session_minutes_;
  std::int64_t (*clock_)();
  std::string (*new_token_)();
  // Read without the lock: the key never changes.
  KeyedDigest digest_{};
  Guarded<std::unordered_map<std::string, Session, KeyedHash, std::equal_to<>>> sessions_;
};

}  // namespace velmor::service
