// The open connections, which the graceful shutdown drains: once draining has begun no connection
// joins, every member is told to shut down gracefully, and the drain's callback runs (once) when the
// last one has ended.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace velmor::transport {

class Connection;

class ConnectionSet {
 public:
  ConnectionSet() = default;
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // False once draining has begun: the caller drops the connection.
  bool add(const std::shared_ptr<Connection>& connection);
  void remove(const Connection* connection);
  // Starts the drain; `on_drained` runs on the thread where the last member ends, or here when
  // there is none.
  void drain(std::function<void()> on_drained);
  // Forgets a callback that has not run: whoever gave it is going away, and members may outlive it.
  void forget_drained();

 private:
  std::mutex mutex_;
  // A member is alive while it is here: its destructor waits for the lock to leave.
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> members_;
  bool draining_ = false;
  std::function<void()> on_drained_;
};

}  // namespace velmor::transport
