#include "service/login_throttle.hpp"

#include "support/fault.hpp"
#include "support/unicode.hpp"

namespace velmor::service {

std::int64_t seconds_since(std::int64_t since, std::int64_t now) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(since));
}

bool within_failure_window(std::int64_t first_failure_unix, std::int64_t now) noexcept {
  return seconds_since(first_failure_unix, now) < LOGIN_FAILURE_WINDOW_SECS;
}

std::optional<LoginThrottle::Attempt> LoginThrottle::reserve(std::string_view username) {
  // Lower-cased and digested before the lock: a long name costs its own attempt, not everyone's.
  const Key key = digest_(unicode_lowercase(username));
  auto entries = entries_.lock();
  const std::int64_t now = clock_();
  auto [it, inserted] = entries->map.try_emplace(key);
  Entry& entry = it->second;
  const bool window_open = entry.count > 0 && within_failure_window(entry.first_failure_unix, now);
  const std::uint32_t counted = window_open ? entry.count : 0;
  if (counted + entry.under_way >= MAX_LOGIN_FAILURES) return std::nullopt;
  ++entry.under_way;
  return Attempt(*this, key);
}

std::size_t LoginThrottle::keys_tracked() { return entries_.lock()->map.size(); }

void LoginThrottle::settle_success(const Key& key) {
  auto entries = entries_.lock();
  const auto it = entries->map.find(key);
  if (it == entries->map.end()) fault("a login attempt ended without its place");
  --it->second.under_way;
  it->second.count = 0;
  forget_if_idle(*entries, it);
}

void LoginThrottle::settle_failure(const Key& key, const std::function<void()>& record) {
  auto entries = entries_.lock();
  const std::int64_t now = clock_();
  const auto it = entries->map.find(key);
  if (it == entries->map.end()) fault("a login attempt ended without its place");
  Entry& entry = it->second;
  --entry.under_way;
  // A window that has passed, or was closed by a success, starts again at this failure.
  if (entry.count == 0 || !within_failure_window(entry.first_failure_unix, now)) {
    entry.count = 0;
    entry.first_failure_unix = now;
  }
  ++entry.count;
  sweep_if_grown(*entries, now);
  record();
}

void LoginThrottle::release(const Key& key) noexcept {
  entries_.unless_broken([&key](Entries& entries) {
    const auto it = entries.map.find(key);
    if (it == entries.map.end()) return;
    --it->second.under_way;
    forget_if_idle(entries, it);
  });
}

// An entry that counts no failure and holds no attempt says nothing that its absence does not.
void LoginThrottle::forget_if_idle(Entries& entries, std::unordered_map<Key, Entry, KeyedHash>::iterator it) noexcept {
  if (it->second.count == 0 && it->second.under_way == 0) entries.map.erase(it);
}

// Drops the entries whose window has passed and that hold no attempt. Such an entry counts exactly as
// no entry, so no answer changes; a clock that later goes back finds it gone, as it would had the
// same key failed again at this reading. The sweep runs once the map has more than doubled since the
// last one: its cost is paid by the failures that grew the map, which never holds more than twice the
// keys that were still in their window at the last sweep, plus one, plus the attempts under way.
void LoginThrottle::sweep_if_grown(Entries& entries, std::int64_t now) {
  auto& map = entries.map;
  if (map.size() <= 2 * entries.size_after_sweep) return;
  const auto removed = std::erase_if(map, [now](const auto& item) {
    const Entry& entry = item.second;
    return entry.under_way == 0 && (entry.count == 0 || !within_failure_window(entry.first_failure_unix, now));
  });
  // The buckets that a burst of names left behind go back too.
  if (removed > 0) map.rehash(0);
  entries.size_after_sweep = map.size();
}

LoginThrottle::Attempt::~Attempt() {
  if (owner_ != nullptr) owner_->release(key_);
}

void LoginThrottle::Attempt::succeed() {
  LoginThrottle& owner = *std::exchange(owner_, nullptr);
  owner.settle_success(key_);
}

void LoginThrottle::Attempt::fail(const std::function<void()>& record) {
  // Settled from here on even if the count faults: the lock is then broken and holds nothing to give back.
  LoginThrottle& owner = *std::exchange(owner_, nullptr);
  owner.settle_failure(key_, record);
}

}  // namespace velmor::service
