/*
 * Matches requests to routes and runs the router's two stages. begin() reduces the target to its
 * path, walks the table in order, and either answers at once or returns a Matched. An immediate
 * answer is a 404, a 405 with an Allow list, a rejection, or the whole answer of a route that
 * reads no body and never waits. A Matched owns copies of the parameters and query. prepare()
 * decodes with the body and wraps the bound handler; every answer built here gets
 * security_headers().
 */
#include "transport/router.hpp"

#include <utility>

#include "transport/media_type.hpp"

namespace velmor::transport {
namespace {

constexpr std::pair<std::string_view, std::string_view> kSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// Matches the path against a route pattern; fills the "{...}" segments.
bool match_path(std::string_view pattern, std::string_view path, std::vector<std::string>& params) {
  params.clear();
  for (;;) {
    // Each segment keeps its leading slash: "/users/{id}" against "/users/42" compares "/users"
    // with "/users", then "/{id}" with "/42", and stores "42".
    auto p_end = pattern.find('/', 1);
    auto s_end = path.find('/', 1);
    std::string_view p_seg = pattern.substr(0, p_end);
    std::string_view s_seg = path.substr(0, s_end);
    if (p_seg.size() > 2 && p_seg[1] == '{' && p_seg.back() == '}') {
      // A parameter needs one non-empty segment: "/", an empty remainder, or a path that does not
      // start with a slash fails.
      if (s_seg.size() < 2 || s_seg[0] != '/') return false;
      params.emplace_back(s_seg.substr(1));
    } else if (p_seg != s_seg) {
      return false;
    }
    if (p_end == std::string_view::npos || s_end == std::string_view::npos) {
      // Both sides must run out together, so "/users" and "/users/" match neither "/users/{id}"
      // nor each other.
      return p_end == std::string_view::npos && s_end == std::string_view::npos;
    }
    pattern.remove_prefix(p_end);
    path.remove_prefix(s_end);
  }
}

Response empty_answer(http::status status) {
  Response res{status, 11};
  res.prepare_payload();
  return res;
}

}  // namespace

Response security_headers(Response res) {
  for (const auto& [name, value] : kSecurityHeaders) res.set(name, value);
  return res;
}

std::string_view target_path(std::string_view target) {
  if (!target.starts_with('/')) {
    auto scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      auto slash = target.find('/', scheme + 3);
      auto query = target.find('?', scheme + 3);
      if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash)) return "/";
      target.remove_prefix(slash);
    }
  }
  return target.substr(0, target.find('?'));
}

Router& Router::add(Route route) {
  routes_.push_back(std::move(route));
  return *this;
}

Router& Router::get(std::string path, std::function<Response(const PeerRequest&)> handler, Blocking blocking) {
  return add(Route{http::verb::get,
                   std::move(path),
                   false,
                   {},
                   [handler = std::move(handler)](const RouteInput& in) -> Prepared {
                     // The call holds copies of the handler and the PeerRequest, because the
                     // RouteInput it was given lives only for this prepare call.
                     return HandlerCall([handler, request = in.request] { return handler(request); });
                   },
                   blocking});
}

Router& Router::post(std::string path, std::function<Response(const PeerRequest&)> handler, Blocking blocking) {
  return add(Route{http::verb::post,
                   std::move(path),
                   false,
                   {},
                   [handler = std::move(handler)](const RouteInput& in) -> Prepared {
                     return HandlerCall([handler, request = in.request] { return handler(request); });
                   },
                   blocking});
}

Router::Outcome Router::begin(const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer) const {
  const std::string_view target = header.target();
  const std::string_view path = target_path(target);
  const auto q = target.find('?');
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  const http::verb method = header.method() == http::verb::head ? http::verb::get : header.method();

  std::vector<std::string> params;
  const Route* found = nullptr;
  std::string allow;
  bool path_known = false;
  // The first route whose path and method both match wins. Path matches before it with another
  // method feed Allow, so a table of GET /a and POST /a answers DELETE /a with Allow
  // "GET,HEAD,POST".
  for (const Route& route : routes_) {
    if (!match_path(route.path, path, params)) continue;
    path_known = true;
    if (route.method == method) {
      found = &route;
      break;
    }
    if (!allow.empty()) allow += ',';
    allow += route.method == http::verb::get ? "GET,HEAD" : std::string(http::to_string(route.method));
  }

  if (found == nullptr) {
    if (!path_known) return security_headers(empty_answer(http::status::not_found));
    Response res = empty_answer(http::status::method_not_allowed);
    res.set(http::field::allow, allow);
    return security_headers(std::move(res));
  }

  const PeerRequest request{peer, header};
  const RouteInput input{request, params, query, {}};
  // A route that reads no body and never waits runs here, on the calling thread, so begin() never
  // returns a Matched for it. Its prepare() decodes every input, so its precheck is skipped.
  if (!found->json_body && found->blocking == Blocking::no) {
    Prepared prepared = found->prepare(input);
    if (auto* rejection = std::get_if<Response>(&prepared)) return security_headers(std::move(*rejection));
    return security_headers(std::get<HandlerCall>(prepared)());
  }
  if (found->precheck) {
    if (auto rejection = found->precheck(input)) return security_headers(*std::move(rejection));
  }
  if (found->json_body && !is_json_content_type(header)) return security_headers(unsupported_media_type());
  // The query is copied so that the Matched does not point into the header's target.
  return Matched{found, std::move(params), std::string(query)};
}

Prepared Router::prepare(const Matched& matched, const RequestHeader& header,
                         const boost::asio::ip::tcp::endpoint& peer, std::string_view body) const {
  const PeerRequest request{peer, header};
  Prepared prepared = matched.route->prepare(RouteInput{request, matched.params, matched.query, body});
  if (auto* rejection = std::get_if<Response>(&prepared)) return security_headers(std::move(*rejection));
  // Wrapping the call puts the security headers on the handler's answer too, on whatever thread
  // later runs it.
  return HandlerCall(
      [call = std::get<HandlerCall>(std::move(prepared))]() mutable { return security_headers(call()); });
}

Response Router::finish(const Matched& matched, const RequestHeader& header, const boost::asio::ip::tcp::endpoint& peer,
                        std::string_view body) const {
  Prepared prepared = prepare(matched, header, peer, body);
  if (auto* res = std::get_if<Response>(&prepared)) return std::move(*res);
  return std::get<HandlerCall>(prepared)();
}

Response Router::body_failed(const boost::system::error_code& ec) const {
  return security_headers(body_read_failure(ec));
}

}  // namespace velmor::transport
