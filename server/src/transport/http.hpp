// The HTTP types that join the connection layer and the router to the handlers they run.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

namespace velmor::transport {

namespace http = boost::beast::http;

using Fields = http::fields;
using Response = http::response<http::string_body>;
using RequestHeader = http::request_header<Fields>;

// What a route's handler receives of its request besides its decoded inputs.
struct PeerRequest {
  boost::asio::ip::tcp::endpoint peer;
  const Fields& headers;
};

}  // namespace velmor::transport
