/*
 * Turns the configured host into TCP endpoints with getaddrinfo and opens a non-blocking listening
 * socket on one of them with raw socket calls, handing back the native descriptor as an int.
 * Resolver failures come back as text, socket-call failures as errno values, and close_socket
 * releases a descriptor opened here.
 */
#include "platform/listen_socket.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace velmor::platform {

Result<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_host(const std::string& host,
                                                                              unsigned short port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service is passed: the port is set on each endpoint afterwards, so the resolver never has
  // to parse it.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the real cause is in errno, which gai_strerror would not describe.
    if (rc == EAI_SYSTEM) return err(os_error_text(errno));
    return err(std::string(::gai_strerror(rc)));
  }
  std::vector<boost::asio::ip::tcp::endpoint> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Other families are skipped, so a result with neither IPv4 nor IPv6 entries gives an empty
    // vector, not an error.
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint ep;
    std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
    ep.port(port);
    out.push_back(ep);
  }
  ::freeaddrinfo(list);
  return out;
}

Result<int, int> open_listening_socket(const boost::asio::ip::tcp::endpoint& address) {
  int fd = ::socket(address.data()->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return err(errno);
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, address.data(), static_cast<socklen_t>(address.size())) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int code = errno;
    ::close(fd);
    return err(code);
  }
  return fd;
}

void close_socket(int handle) noexcept { ::close(handle); }

}  // namespace velmor::platform
