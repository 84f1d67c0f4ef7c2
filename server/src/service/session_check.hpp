// The session check that every portal call after the login goes through, and the portal header that
// the login and the disclosure ask for.
#pragma once

#include <string_view>

#include "result.hpp"
#include "service/request_context.hpp"
#include "service/session_store.hpp"

namespace velmor::service {

inline constexpr std::string_view PORTAL_HEADER = "x-velmor-portal";

inline constexpr std::string_view kMsgForbidden = "richiesta non consentita";

// Whether the first x-velmor-portal value is exactly "1".
bool has_portal_header(const Fields& headers);

// Whether the session check asks for the portal header too: the disclosure's does, those of the calls
// that only read do not.
enum class PortalHeader : bool { optional, required };

// Checks the portal header when it is required, finds the session cookie and has the session store
// check the session against its account. Otherwise the finished refusal that the caller returns as it
// is: 403, 401 "accesso richiesto", 401 "sessione scaduta", or 500 when the account could not be read.
Result<SessionUser, Response> require_session(AppState& state, const Fields& headers, PortalHeader portal_header);

}  // namespace velmor::service
