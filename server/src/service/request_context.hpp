// What a handler of the service receives besides its decoded inputs: the shared state, and the peer
// and headers of its request.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "service/app_state.hpp"
#include "service/http_types.hpp"

namespace velmor::service {

struct RequestContext {
  std::shared_ptr<AppState> state;  // the handler's own counted reference, for the length of its request
  boost::asio::ip::tcp::endpoint peer;
  const Fields& headers;
};

}  // namespace velmor::service
