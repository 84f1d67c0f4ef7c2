// Name resolution and listening TCP sockets, for binding the server's `listen` address.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "result.hpp"

namespace velmor::platform {

// The host's addresses with the port, in the resolver's order, or the resolver's own error text.
// Blocks: call it off the main thread.
Result<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_host(const std::string& host,
                                                                              unsigned short port);

// A TCP socket of the address's family, non-blocking and close-on-exec, with address reuse, bound to
// the address and listening with the system's largest backlog (SOMAXCONN, capped by the kernel's own
// setting), so that a burst of new connections waits in the queue rather than being dropped: its
// native handle, or the OS error code.
Result<int, int> open_listening_socket(const boost::asio::ip::tcp::endpoint& address);

void close_socket(int handle) noexcept;

}  // namespace velmor::platform
