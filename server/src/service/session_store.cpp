/*
 * Keeps the open sessions in a locked map keyed by token and hashed under a random key. create
 * draws the token before it takes the lock. check works in two locked phases around an unlocked
 * account read, then renews the session. end removes a session and runs its callback while the
 * lock is still held.
 */
#include "service/session_store.hpp"

#include <sodium.h>

#include <array>
#include <utility>

namespace velmor::service {
namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

std::int64_t session_expiry(std::int64_t now, std::uint64_t session_minutes) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) + session_minutes * 60u);
}

std::string new_session_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string token(kTokenBytes * 2 + 1, '\0');
  sodium_bin2hex(token.data(), token.size(), bytes.data(), bytes.size());
  token.pop_back();
  return token;
}

std::string SessionStore::create(const UserRow& account) {
  std::string token = new_token_();
  // The expiry starts at zero and is set once the lock is held, so the clock is read under the
  // lock.
  Session session{account.username, account.role, digest_(account.pw_hash), 0};
  auto sessions = sessions_.lock();
  session.expires_unix = session_expiry(clock_(), session_minutes_);
  // A token drawn twice would replace the first session.
  sessions->insert_or_assign(token, std::move(session));
  return token;
}

Result<SessionUser, SessionStore::Refusal> SessionStore::check(std::string_view token,
                                                               const AccountReader& read_account) {
  SessionUser found;
  Digest password{};
  {
    auto sessions = sessions_.lock();
    const std::int64_t now = clock_();
    // An entry whose expiry equals `now` is purged.
    std::erase_if(*sessions, [now](const auto& entry) { return entry.second.expires_unix <= now; });
    const auto it = sessions->find(token);
    if (it == sessions->end()) return err(Refusal::ended);
    found = SessionUser{it->second.user, it->second.role};
    // The user, role and digest are copied so that the lock can be dropped before the read.
    password = it->second.password;
  }

  // Read with no lock held, so that a slow read holds up no other session's check, login or logout.
  auto account = read_account(found.user);
  if (!account) return err(Refusal::storage_error);
  // The outer result says whether the read worked; the inner optional says whether an active
  // account exists. Only a present account with the same role and an equal password-hash digest
  // matches.
  const bool same_account =
      account->has_value() && (*account)->role == found.role && digest_((*account)->pw_hash) == password;

  auto sessions = sessions_.lock();
  const auto it = sessions->find(token);
  // Ended by a logout or purged by another check while the account was read: it stays ended.
  if (it == sessions->end()) return err(Refusal::ended);
  const std::int64_t now = clock_();
  // The clock is read again because time passed during the read, and a session that expired
  // meanwhile ends here.
  if (!same_account || it->second.expires_unix <= now) {
    sessions->erase(it);
    return err(Refusal::ended);
  }
  it->second.expires_unix = session_expiry(now, session_minutes_);
  return found;
}

void SessionStore::end(std::string_view token, const std::function<void(std::string_view user)>& on_ended) {
  auto sessions = sessions_.lock();
  const auto it = sessions->find(token);
  if (it == sessions->end()) return;
  // extract unlinks the node but keeps it alive until the end of the function, so `on_ended` can
  // read its user.
  const auto node = sessions->extract(it);
  on_ended(node.mapped().user);
}

// Takes the lock just to read the count.
std::size_t SessionStore::size() { return sessions_.lock()->size(); }

}  // namespace velmor::service
