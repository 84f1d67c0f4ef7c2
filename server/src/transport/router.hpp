// The router: the route table matched by method and exact path, the answers it gives without a
// handler (404, 405, the standard rejections) and the security headers on everything it answers.
// A request passes it in two stages so that nothing of a body is read before the path, the method
// and the content type have been checked; the second stage decodes the inputs and hands back the
// handler bound to them, so that the caller chooses the thread that runs it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "result.hpp"
#include "transport/http.hpp"
#include "transport/path_param.hpp"
#include "transport/rejection.hpp"

namespace velmor::transport {

// Sets the security headers, each replacing any value the response already has.
Response security_headers(Response res);

// What a route's handler sees besides the peer and the headers.
struct RouteInput {
  const PeerRequest& request;
  const std::vector<std::string>& params;  // the "{...}" segments of the path, in path order
  std::string_view query;                  // after "?", without it
  std::string_view body;                   // JSON routes only
};

// A route's handler bound to its decoded inputs, to be run once. It may own what the decoding produced
// (a record holding a password), so it moves but never copies. The request header that it refers to
// must outlive it.
class HandlerCall {
 public:
  // clang-format 14 runs a requires-clause into the declaration after it.
  // clang-format off
  template <class F>
    requires(!std::same_as<std::decay_t<F>, HandlerCall>)
  explicit HandlerCall(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  // clang-format on

  Response operator()() { return impl_->call(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual Response call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F fn) : f(std::move(fn)) {}
    Response call() override { return f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Every input of a route decoded: the standard rejection of the first that fails, or the handler
// ready to run.
using Prepared = std::variant<Response, HandlerCall>;

// Whether a route's handler may wait: on the database and its fsyncs, on password hashing. The
// connection layer runs such handlers off its I/O threads, so that the answers that never wait do
// not queue behind them.
// Never defaulted: a route that waits but forgot to say so would hold up an I/O thread.
enum class Blocking : bool { no, yes };

struct Route {
  using Precheck = std::function<std::optional<Response>(const RouteInput&)>;
  using Prepare = std::function<Prepared(const RouteInput&)>;

  // Not an aggregate, which would quietly make a left-out `blocking` `no`.
  Route(http::verb verb, std::string pattern, bool reads_json, Precheck check, Prepare bind, Blocking waits)
      : method(verb),
        path(std::move(pattern)),
        json_body(reads_json),
        precheck(std::move(check)),
        prepare(std::move(bind)),
        blocking(waits) {}

  http::verb method;
  std::string path;  // a "{name}" segment stands for exactly one non-empty segment
  bool json_body;
  // Decodes the inputs that come before the body (path parameters, query); nothing or a rejection.
  Precheck precheck;
  // Decodes every input in order and binds the handler to them.
  Prepare prepare;
  Blocking blocking;
};

class Router {
 public:
  Router& add(Route route);
  Router& get(std::string path, std::function<Response(const PeerRequest&)> handler, Blocking blocking);
  Router& post(std::string path, std::function<Response(const PeerRequest&)> handler, Blocking blocking);
  // A GET route whose handler takes a record decoded from the query string.
  template <class T>
  Router& get_query(std::string path, Result<T, Response> (*decode)(std::string_view),
                    std::function<Response(const PeerRequest&, T)> handler, Blocking blocking) {
    return add(Route{http::verb::get, std::move(path), false,
                     // A query that does not decode is refused before the handler is queued anywhere.
                     [decode](const RouteInput& in) -> std::optional<Response> {
                       auto record = decode(in.query);
                       if (!record) return std::move(record).error();
                       return std::nullopt;
                     },
                     [decode, handler = std::move(handler)](const RouteInput& in) -> Prepared {
                       auto record = decode(in.query);
                       if (!record) return std::move(record).error();
                       return HandlerCall(
                           [handler, request = in.request, record = std::move(record).value()]() mutable {
                             return handler(request, std::move(record));
                           });
                     },
                     blocking});
  }
  // A POST route whose handler takes a record decoded from the JSON body.
  template <class T>
  Router& post_json(std::string path, Result<T, JsonDecodeError> (*decode)(std::string_view),
                    std::function<Response(const PeerRequest&, T)> handler, Blocking blocking) {
    return add(Route{http::verb::post,
                     std::move(path),
                     true,
                     {},
                     [decode, handler = std::move(handler)](const RouteInput& in) -> Prepared {
                       auto record = decode_json_body(in.body, decode);
                       if (!record) return std::move(record).error();
                       return HandlerCall(
                           [handler, request = in.request, record = std::move(record).value()]() mutable {
                             return handler(request, std::move(record));
                           });
                     },
                     blocking});
  }
  // As post_json, with one "{id}" path segment decoded as a signed 64-bit integer before the body.
  template <class T>
  Router& post_json_with_id(std::string path, Result<T, JsonDecodeError> (*decode)(std::string_view),
                            std::function<Response(const PeerRequest&, std::int64_t, T)> handler, Blocking blocking) {
    return add(Route{http::verb::post, std::move(path), true,
                     [](const RouteInput& in) -> std::optional<Response> {
                       auto id = decode_path_i64(in.params.at(0));
                       if (!id) return std::move(id).error();
                       return std::nullopt;
                     },
                     [decode, handler = std::move(handler)](const RouteInput& in) -> Prepared {
                       auto id = decode_path_i64(in.params.at(0));
                       if (!id) return std::move(id).error();
                       auto record = decode_json_body(in.body, decode);
                       if (!record) return std::move(record).error();
                       return HandlerCall([handler, request = in.request, id = id.value(),
                                           record = std::move(record).value()]() mutable {
                         return handler(request, id, std::move(record));
                       });
                     },
                     blocking});
  }

  // A matched route whose handler has not run yet: a JSON route waiting for its body (at most
  // REQUEST_BODY_LIMIT bytes), or a route that reads no body but may wait (`route->json_body` false),
  // which the caller hands to a thread where waiting holds up nobody.
  struct Matched {
    const Route* route = nullptr;
    std::vector<std::string> params;
    std::string query;
  };
  using Outcome = std::variant<Response, Matched>;

  // First stage, on the request header: an answer (404, 405, a rejection of the path, query or
  // content type, or the answer of a route that reads no body and never waits), or the matched route,
  // still to read its body or to be handed to a thread that may wait. HEAD is matched as GET; the caller
  // leaves the body out of what it writes.
  Outcome begin(const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer) const;
  // Second stage, with the whole body ("" for a route that reads none): decodes the remaining inputs
  // into their standard rejection or the handler bound to them. The rejection and the handler's
  // answer both carry the security headers. `header` must outlive the handler call.
  Prepared prepare(const Matched& matched, const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer,
                   std::string_view body) const;
  // prepare() and then the handler, on the calling thread.
  Response finish(const Matched& matched, const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer,
                  std::string_view body) const;
  // Second stage when the body could not be read (413, or 400 with the read error).
  Response body_failed(const boost::system::error_code& ec) const;

 private:
  std::vector<Route> routes_;
};

// The path of a request target: without the query, and without scheme and authority for a target
// in absolute form.
std::string_view target_path(std::string_view target);

}  // namespace velmor::transport
