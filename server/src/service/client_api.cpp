// The client API: the health check and the escrow upload with its enrollment-token check, the
// opening of the sealed content, storage, audit and receipt.
#include "service/client_api.hpp"

#include <nlohmann/json.hpp>

#include <sodium.h>

#include <optional>
#include <utility>

#include "credentials/password.hpp"
#include "keys.hpp"
#include "seal.hpp"
#include "service/client_address.hpp"
#include "service/json_answer.hpp"
#include "support/log.hpp"
#include "transport/header_text.hpp"
#include "uuid.hpp"

namespace velmor::service {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

constexpr std::string_view kActorClient = "client";
constexpr std::string_view kActionRejected = "escrow-rejected";
constexpr std::string_view kActionStored = "escrow-stored";
constexpr std::string_view kDetailBadToken = "token non valido";
constexpr std::string_view kDetailBadContent = "contenuto non valido";

constexpr std::string_view kMsgBadToken = "token di registrazione non valido";
constexpr std::string_view kMsgBadContent = "contenuto sigillato non valido";
constexpr std::string_view kMsgStorage = "errore di archiviazione";
constexpr std::string_view kMsgStored = "chiave di ripristino archiviata";
// The health answer never changes: written once here rather than by the JSON writer on every check.
constexpr std::string_view kHealthBody = R"({"status":"ok"})";
constexpr std::string_view kDbEventPrefix = "db: ";

}  // namespace

std::string stored_upload_detail(const EscrowMetadata& m) {
  std::string detail;
  detail.reserve(m.username.size() + m.hostname.size() + m.device_label.size() + 2);
  detail += m.username;
  detail += '@';
  detail += m.hostname;
  detail += ' ';
  detail += m.device_label;
  return detail;
}

std::string_view bearer_token(const Fields& headers) {
  const auto value = transport::first_header_text(headers, "authorization");
  if (!value || !value->starts_with(kBearerPrefix)) return {};
  return value->substr(kBearerPrefix.size());
}

bool digest_listed(std::string_view digest, const std::vector<std::string>& token_hashes) {
  for (const auto& entry : token_hashes) {
    if (entry.size() != digest.size()) continue;
    // Every byte of an entry is compared, so the time spent tells nothing about how much of a
    // digest matched.
    if (sodium_memcmp(entry.data(), digest.data(), digest.size()) == 0) return true;
  }
  return false;
}

Response handle_health(const PeerRequest&) { return json_response(200, std::string(kHealthBody)); }

Response handle_escrow_submit(const RequestContext& ctx, EscrowSubmission submission) {
  const AppState& state = *ctx.state;
  const EscrowMetadata& metadata = submission.metadata;

  const std::string ip = request_ip(state.config.trust_forwarded_for, ctx.headers, ctx.peer);
  const std::string_view token = bearer_token(ctx.headers);
  const std::string digest = sha256_hex(token);
  const std::string volume = uuid_to_string(metadata.volume_id);

  if (token.empty() || !digest_listed(digest, state.token_hashes)) {
    (void)state.db->audit(kActorClient, kActionRejected, volume, kDetailBadToken, ip);
    return json_error(401, kMsgBadToken);
  }

  {
    // Both the opened secret and the normalised key wipe themselves when they go out of scope, so
    // every way out of this block (a fault included) leaves nothing of the plaintext behind.
    auto opened = open_sealed(submission.sealed, state.secret_key);
    std::optional<SecretBuffer> normalized;
    const bool content_ok = opened.ok() && opened->volume_id == metadata.volume_id &&
                            (normalized = normalize_recovery_key(opened->recovery_key_text())).has_value();
    if (!content_ok) {
      (void)state.db->audit(kActorClient, kActionRejected, volume, kDetailBadContent, ip);
      Response answer = json_error(400, kMsgBadContent);
      if (opened.ok()) opened->wipe();
      return answer;
    }
    // The key served only to prove the content sound: gone before anything is stored.
    normalized.reset();
    opened->wipe();
  }

  auto stored = state.db->insert_escrow(metadata, ip, submission.sealed);
  if (!stored.ok()) {
    std::string event(kDbEventPrefix);
    event += stored.error().message();
    log_event(Level::Error, kWebTarget, event);
    return json_error(500, kMsgStorage);
  }

  (void)state.db->audit(kActorClient, kActionStored, volume, stored_upload_detail(metadata), ip);
  log_event(Level::Info, kWebTarget, kMsgStored, {{"volume", volume}});

  nlohmann::ordered_json body;
  body["receipt"] = *stored;
  return json_response(201, body.dump());
}

}  // namespace velmor::service
