#include "service/reveal.hpp"

#include <optional>
#include <utility>

#include "json/record.hpp"
#include "json/string_escape.hpp"
#include "keys.hpp"
#include "seal.hpp"
#include "service/client_address.hpp"
#include "service/json_answer.hpp"
#include "service/session_check.hpp"
#include "support/log.hpp"
#include "uuid.hpp"

namespace velmor {

template <>
struct strict_json::Schema<service::RevealReq> {
  static constexpr auto value =
      record<service::RevealReq>("struct RevealReq", field<&service::RevealReq::reason>("reason"),
                                 optional_field<&service::RevealReq::ticket>("ticket"));
};

namespace service {
namespace {

constexpr std::size_t kMinReasonBytes = 5;

constexpr std::string_view kActionReveal = "reveal";
constexpr std::string_view kActionRevealFailed = "reveal-failed";
constexpr std::string_view kDetailIntegrity = "integrità";

constexpr std::string_view kMsgNoReason = "indicare una motivazione";
constexpr std::string_view kMsgNotFound = "record non trovato";
constexpr std::string_view kMsgUndecryptable = "record non decifrabile";
constexpr std::string_view kMsgAuditFailed = "impossibile registrare l'audit";
constexpr std::string_view kMsgRevealed = "chiave di ripristino visualizzata";

// {"recovery_key":…,"volume_id":…}: the one copy of the key that leaves the server.
std::string disclosure_body(std::string_view recovery_key, std::string_view volume_id) {
  constexpr std::string_view kKeyHead = "{\"recovery_key\":";
  constexpr std::string_view kVolumeHead = ",\"volume_id\":";
  std::string body;
  // All the room at once: the key is written into this one block and never copied to a second one.
  body.reserve(kKeyHead.size() + json_string_room(recovery_key.size()) + kVolumeHead.size() +
               json_string_room(volume_id.size()) + 1);
  body += kKeyHead;
  append_json_string(body, recovery_key);
  body += kVolumeHead;
  append_json_string(body, volume_id);
  body += '}';
  return body;
}

}  // namespace

Result<RevealReq, JsonDecodeError> decode_reveal_req(std::string_view body) {
  return strict_json::decode<RevealReq>(body);
}

Response handle_reveal(const RequestContext& ctx, std::int64_t id, RevealReq req) {
  AppState& state = *ctx.state;
  auto session = require_session(state, ctx.headers, PortalHeader::required);
  if (!session) return std::move(session).error();
  const std::string& user = session->user;
  const std::string ip = request_ip(state.config.trust_forwarded_for, ctx.headers, ctx.peer);

  // Counted in bytes: two accented letters are not a reason.
  const std::string_view reason = trim_unicode_whitespace(req.reason);
  if (reason.size() < kMinReasonBytes) return json_error(400, kMsgNoReason);

  // A storage error reads as a missing record.
  auto found = state.db->get_escrow(id);
  if (!found.ok() || !found->has_value()) return json_error(404, kMsgNotFound);
  const StoredEscrow& record = **found;

  // The opened secret wipes itself on every way out of this function, a fault included.
  auto opened = open_sealed(record.sealed, state.secret_key);
  if (!opened.ok() || uuid_to_string(opened->volume_id) != record.volume_id) {
    (void)state.db->audit(user, kActionRevealFailed, record.volume_id, kDetailIntegrity, ip);
    return json_error(500, kMsgUndecryptable);
  }

  std::string detail = "ticket=";
  detail += trim_unicode_whitespace(req.ticket);
  detail += " motivo=";
  detail += reason;
  if (!state.db->audit(user, kActionReveal, record.volume_id, detail, ip).ok()) {
    return json_error(500, kMsgAuditFailed);
  }

  log_event(Level::Warn, kWebTarget, kMsgRevealed, {{"user", user}, {"volume", record.volume_id}});
  Response res = json_response(200, disclosure_body(opened->recovery_key_text(), record.volume_id));
  opened->wipe();
  return res;
}

}  // namespace service
}  // namespace velmor
