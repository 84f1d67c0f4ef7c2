/*
 * Keeps open connections weakly in a mutex-guarded map, so membership never keeps one alive. Drain
 * makes add refuse, asks every live member to shut down, and leaves the callback for the remove
 * that empties the map.
 */
#include "transport/connection_set.hpp"

#include <utility>
#include <vector>

#include "transport/connection.hpp"

namespace velmor::transport {

bool ConnectionSet::add(const std::shared_ptr<Connection>& connection) {
  const std::lock_guard lock(mutex_);
  if (draining_) return false;
  members_.emplace(connection.get(), connection);
  return true;
}

void ConnectionSet::remove(const Connection* connection) {
  std::function<void()> done;
  {
    const std::lock_guard lock(mutex_);
    if (members_.erase(connection) == 0) return;
    // Taken under the lock but run after it, so it runs once and may call back into the set.
    if (draining_ && members_.empty()) done = std::move(on_drained_);
  }
  if (done) done();
}

void ConnectionSet::drain(std::function<void()> on_drained) {
  std::vector<std::shared_ptr<Connection>> open;
  bool empty = false;
  {
    const std::lock_guard lock(mutex_);
    draining_ = true;
    for (const auto& [key, weak] : members_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    empty = members_.empty();
    if (!empty) on_drained_ = std::move(on_drained);
  }
  if (empty) {
    on_drained();
    return;
  }
  for (const auto& connection : open) connection->shutdown();
}

void ConnectionSet::forget_drained() {
  // Declared before the lock, so the dropped callback is destroyed after the lock is released.
  std::function<void()> forgotten;
  const std::lock_guard lock(mutex_);
  forgotten = std::move(on_drained_);
  on_drained_ = nullptr;
}

}  // namespace velmor::transport
