// The accept loop: runs on the main io_context and hands every accepted socket, on a strand of the
// worker io_context, to a new Connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "web/connection.hpp"
#include "web/router.hpp"

namespace velmor::web {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(boost::asio::ip::tcp::acceptor acceptor, boost::asio::io_context& workers,
           std::shared_ptr<const Router> router, std::shared_ptr<ConnectionSet> connections);

  void start();
  // Closes the listening socket: later connection attempts are refused by the operating system.
  // Call on the main io_context's thread.
  void stop();

 private:
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::io_context& workers_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> connections_;
  boost::asio::steady_timer pause_;
  bool stopped_ = false;
};

}  // namespace velmor::web
