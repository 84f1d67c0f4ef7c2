// The client address that the audit log and the log lines record for a request.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "service/http_types.hpp"

namespace velmor::service {

// The client address recorded for a request: the first element of the first x-forwarded-for line
// when the configuration trusts it and the value is visible text (possibly empty, never checked to be
// an address), otherwise the peer's IP address without the port (IPv6 in RFC 5952 form).
std::string request_ip(bool trust_forwarded_for, const Fields& headers, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace velmor::service
