// The types that join the connection layer and router to the handlers.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <memory>

#include "web/app_state.hpp"

namespace velmor::web {

namespace http = boost::beast::http;

using Fields = http::fields;
using Response = http::response<http::string_body>;

// What a handler receives besides its decoded inputs.
struct RequestContext {
  std::shared_ptr<AppState> state;  // the handler's own counted reference
  boost::asio::ip::tcp::endpoint peer;
  const Fields& headers;
};

}  // namespace velmor::web
