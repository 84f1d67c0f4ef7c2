// The accept loop: runs on the main io_context and hands every accepted socket, on the executor of
// the worker that `next_worker` names, to a new Connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/worker_lease.hpp"
#include "transport/connection.hpp"
#include "transport/router.hpp"

namespace velmor::transport {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Picks the worker of each new connection.
  using WorkerPicker = std::function<WorkerLease()>;

  // `options` go to every connection.
  Listener(boost::asio::ip::tcp::acceptor acceptor, WorkerPicker next_worker, std::shared_ptr<const Router> router,
           std::shared_ptr<ConnectionSet> connections, ConnectionOptions options = {});

  void start();
  // Closes the listening socket: later connection attempts are refused by the operating system.
  // Call on the main io_context's thread.
  void stop();

 private:
  // An accepted socket's descriptor and its peer, as accept gave them.
  struct Accepted {
    int descriptor;
    boost::asio::ip::tcp::endpoint peer;
  };

  // Waits until a connection arrives on the listening socket.
  void wait_for_connections();
  // Accepts what is waiting (up to a batch), hands it over, then waits or goes on.
  void take_waiting();
  // Logs an accept error other than a failed incoming connection and accepts again after a second.
  void pause_after(const std::string& error);
  // Passes accepted sockets (their descriptors, which it then owns) to the workers that `next_worker_`
  // names, where each socket joins its worker's reactor and its Connection is made: registered from
  // here, a socket whose request has already arrived would wake the worker once for the registration
  // and once more for the connection.
  void hand_over(const std::vector<Accepted>& arrived);

  boost::asio::ip::tcp::acceptor acceptor_;
  WorkerPicker next_worker_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> connections_;
  std::shared_ptr<const ConnectionOptions> options_;
  boost::asio::ip::tcp protocol_;
  boost::asio::steady_timer pause_;
  std::vector<Accepted> arrived_;  // what one batch took, kept for the next one's use
  std::atomic<bool> stopped_{false};
};

}  // namespace velmor::transport
