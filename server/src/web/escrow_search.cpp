/*
 * Serves the help desk's escrow search. decode_search_query takes a single `q` value from the
 * query string. handle_escrow_search then checks the session, passes the trimmed text to the
 * database search and returns the matching rows as a JSON array.
 */
#include "web/escrow_search.hpp"

#include <nlohmann/json.hpp>

#include "keys.hpp"
#include "web/body.hpp"
#include "web/form.hpp"
#include "web/request.hpp"
#include "web/session.hpp"

namespace velmor::web {
namespace {

// Upper bound passed to the database on the number of rows a single search may return.
constexpr std::int64_t kSearchLimit = 200;
constexpr std::string_view kMsgSearchFailed = "errore di ricerca";

}  // namespace

Result<SearchQuery, Response> decode_search_query(std::string_view query) {
  SearchQuery decoded;
  bool seen = false;
  for (auto& [key, value] : form_pairs(query)) {
    // Keys other than `q` are ignored, and with no `q` at all the record keeps SearchQuery's
    // default value.
    if (key != "q") continue;
    if (seen) return err(query_rejection("duplicate field `q`"));
    seen = true;
    decoded.q = std::move(value);
  }
  return decoded;
}

Response handle_escrow_search(const RequestContext& ctx, SearchQuery query) {
  AppState& state = *ctx.state;
  auto session = require_session(state, ctx.headers, false);
  if (!session) return std::move(session).error();

  auto rows = state.db->search_escrows(trim_unicode_whitespace(query.q), kSearchLimit);
  // A failed search answers 500 with a fixed message, and no rows are sent.
  if (!rows) return json_error(500, kMsgSearchFailed);

  // ordered_json keeps each object's keys in the order written below, and an empty result still
  // serializes as `[]`.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const EscrowRow& row : *rows) {
    list.push_back({
        {"id", row.id},
        {"volume_id", row.volume_id},
        {"created_unix", row.created_unix},
        {"received_unix", row.received_unix},
        {"hostname", row.hostname},
        {"username", row.username},
        {"os", row.os},
        {"device_label", row.device_label},
        {"device_model", row.device_model},
        {"device_serial", row.device_serial},
        {"device_size", row.device_size},
        {"app_version", row.app_version},
        {"client_ip", row.client_ip},
    });
  }
  return json_response(200, list.dump());
}

}  // namespace velmor::web
