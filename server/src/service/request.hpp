// What the handlers read from a request besides their decoded inputs (client address, header texts)
// and the JSON error answer they all share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/header_text.hpp"
#include "transport/http.hpp"

namespace velmor::web {

// The client address recorded for a request: the first element of the first x-forwarded-for line
// when the configuration trusts it and the value is visible text (possibly empty, never checked to be
// an address), otherwise the peer's IP address without the port (IPv6 in RFC 5952 form).
std::string request_ip(bool trust_forwarded_for, const Fields& headers,
                       const boost::asio::ip::tcp::endpoint& peer);

// A complete response with the body {"error":message} and Content-Type "application/json".
Response json_error(std::uint16_t status, std::string_view message);

// A complete response with a compact JSON body and Content-Type "application/json".
Response json_response(std::uint16_t status, std::string body);

}  // namespace velmor::web
