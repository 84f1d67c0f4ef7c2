// shutdown_signal: the wait for the interrupt signal (the console's Ctrl-C) that starts the graceful
// shutdown. Only the first one is taken; after it the signal has its default effect again, so a
// second one ends the process at once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <functional>

namespace velmor::transport {

class ShutdownSignal {
 public:
  // Installs the handler. Until then the signal keeps its default effect.
  explicit ShutdownSignal(boost::asio::io_context& context);

  // Runs `on_signal` on the io_context at the first signal, or at once when the handler could not
  // be installed.
  void async_wait(std::function<void()> on_signal);

 private:
  boost::asio::signal_set signals_;
  bool installed_ = false;
};

}  // namespace velmor::transport
