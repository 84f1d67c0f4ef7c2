// The router: the route table matched by method and exact path, the answers it gives without a
// handler (404, 405, the standard rejections) and the five security headers on everything it answers.
// A request passes it in two stages so that nothing of a body is read before the path, the method
// and the content type have been checked.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/body.hpp"
#include "web/http.hpp"

namespace velmor::web {

using RequestHeader = http::request_header<Fields>;

// Sets the five security headers, each replacing any value the response already has.
Response security_headers(Response res);

// What a route's handler sees besides the shared state, the peer and the headers.
struct RouteInput {
  const RequestContext& ctx;
  const std::vector<std::string>& params;  // the "{...}" segments of the path, in path order
  std::string_view query;                  // after "?", without it
  std::string_view body;                   // JSON routes only
};

struct Route {
  http::verb method = http::verb::get;
  std::string path;  // a "{name}" segment stands for exactly one non-empty segment
  bool json_body = false;
  // Decodes the inputs that come before the body (path parameters, query); nothing or a rejection.
  std::function<std::optional<Response>(const RouteInput&)> precheck;
  // Decodes every input in order and runs the handler.
  std::function<Response(const RouteInput&)> handle;
};

class Router {
 public:
  explicit Router(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  Router& add(Route route);
  Router& get(std::string path, std::function<Response(const RequestContext&)> handler);
  Router& post(std::string path, std::function<Response(const RequestContext&)> handler);
  // A GET route whose handler takes a record decoded from the query string.
  template <class T>
  Router& get_query(std::string path, Result<T, Response> (*decode)(std::string_view),
                    std::function<Response(const RequestContext&, T)> handler) {
    return add(Route{http::verb::get, std::move(path), false, {},
                     [decode, handler = std::move(handler)](const RouteInput& in) {
                       auto record = decode(in.query);
                       if (!record) return std::move(record).error();
                       return handler(in.ctx, std::move(record).value());
                     }});
  }
  // A POST route whose handler takes a record decoded from the JSON body.
  template <class T>
  Router& post_json(std::string path, Result<T, JsonDecodeError> (*decode)(std::string_view),
                    std::function<Response(const RequestContext&, T)> handler) {
    return add(Route{http::verb::post, std::move(path), true, {},
                     [decode, handler = std::move(handler)](const RouteInput& in) {
                       auto record = decode_json_body(in.body, decode);
                       if (!record) return std::move(record).error();
                       return handler(in.ctx, std::move(record).value());
                     }});
  }
  // As post_json, with one "{id}" path segment decoded as a signed 64-bit integer before the body.
  template <class T>
  Router& post_json_with_id(std::string path, Result<T, JsonDecodeError> (*decode)(std::string_view),
                            std::function<Response(const RequestContext&, std::int64_t, T)> handler) {
    return add(Route{http::verb::post, std::move(path), true,
                     [](const RouteInput& in) -> std::optional<Response> {
                       auto id = decode_path_i64(in.params.at(0));
                       if (!id) return std::move(id).error();
                       return std::nullopt;
                     },
                     [decode, handler = std::move(handler)](const RouteInput& in) {
                       auto id = decode_path_i64(in.params.at(0));
                       if (!id) return std::move(id).error();
                       auto record = decode_json_body(in.body, decode);
                       if (!record) return std::move(record).error();
                       return handler(in.ctx, id.value(), std::move(record).value());
                     }});
  }

  // A matched JSON route whose body must be read (at most REQUEST_BODY_LIMIT bytes) before finish().
  struct PendingBody {
    const Route* route = nullptr;
    std::vector<std::string> params;
    std::string query;
  };
  using Outcome = std::variant<Response, PendingBody>;

  // First stage, on the request header: an answer (404, 405, a rejection of the path, query or
  // content type, or the answer of a route that reads no body), or the route waiting for its body.
  // HEAD is matched as GET; the caller leaves the body out of what it writes.
  Outcome begin(const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer) const;
  // Second stage, with the whole body.
  Response finish(const PendingBody& pending, const RequestHeader& header,
                  const boost::asio::ip::tcp::endpoint& peer, std::string_view body) const;
  // Second stage when the body could not be read (413, or 400 with the read error).
  Response body_failed(const boost::system::error_code& ec) const;

 private:
  RequestContext context(const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer) const;

  std::shared_ptr<AppState> state_;
  std::vector<Route> routes_;
};

// The path of a request target: without the query, and without scheme and authority for a target
// in absolute form.
std::string_view target_path(std::string_view target);

}  // namespace velmor::web
