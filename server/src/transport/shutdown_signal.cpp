/*
 * Waits for SIGINT on the io_context and runs the shutdown callback; when registration failed, the
 * callback is queued at once so that the shutdown still begins.
 */
#include "transport/shutdown_signal.hpp"

#include <boost/asio/post.hpp>

#include <csignal>

namespace velmor::transport {

ShutdownSignal::ShutdownSignal(boost::asio::io_context& context) : signals_(context) {
  boost::system::error_code ec;
  signals_.add(SIGINT, ec);
  installed_ = !ec;
}

void ShutdownSignal::async_wait(std::function<void()> on_signal) {
  if (!installed_) {
    // Posted, not called, so the callback runs on the io_context as a signal's would.
    boost::asio::post(signals_.get_executor(), std::move(on_signal));
    return;
  }
  signals_.async_wait([this, on_signal = std::move(on_signal)](const boost::system::error_code&, int) {
    // Back to the default disposition before the drain begins.
    boost::system::error_code ignored;
    signals_.clear(ignored);
    on_signal();
  });
}

}  // namespace velmor::transport
