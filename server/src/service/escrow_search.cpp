/*
 * Decodes the portal's search query and answers it with the matching stored escrow rows as a JSON
 * array. The decoder keeps only the `q` field and ignores every other key. The handler checks the
 * session, trims the text and asks the database for at most kSearchLimit rows.
 */
#include "service/escrow_search.hpp"

#include "keys.hpp"
#include "service/json_answer.hpp"
#include "service/json_rows.hpp"
#include "service/session_check.hpp"
#include "transport/form.hpp"
#include "transport/rejection.hpp"

namespace velmor::service {
namespace {

constexpr std::int64_t kSearchLimit = 200;
constexpr std::string_view kMsgSearchFailed = "errore di ricerca";

}  // namespace

Result<SearchQuery, Response> decode_search_query(std::string_view query) {
  SearchQuery decoded;
  bool seen = false;
  for (auto& [key, value] : transport::form_pairs(query)) {
    if (key != "q") continue;
    // A second `q` is refused rather than letting either one win, so "q=a&q=b" gives the 400
    // rejection.
    if (seen) return err(transport::query_rejection("duplicate field `q`"));
    seen = true;
    decoded.q = std::move(value);
  }
  return decoded;
}

Response handle_escrow_search(const RequestContext& ctx, SearchQuery query) {
  AppState& state = *ctx.state;
  auto session = require_session(state, ctx.headers, PortalHeader::optional);
  if (!session) return std::move(session).error();

  auto rows = state.db->search_escrows(trim_unicode_whitespace(query.q), kSearchLimit);
  if (!rows) return json_error(500, kMsgSearchFailed);

  return rows_response(std::move(*rows), kEscrowRowFields);
}

}  // namespace velmor::service
