// The escrow search: its column list, its statement and the LIKE pattern made from a query.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// The names of kEscrowRowFields in list order: column i of a search row fills field i (checked where the
// statement is built).
inline constexpr std::string_view ESCROW_COLUMNS =
    "id, volume_id, created_unix, received_unix, hostname, username, os, device_label, device_model, "
    "device_serial, device_size, app_version, client_ip";

// "SELECT <ESCROW_COLUMNS> FROM escrow" with the match conditions and the newest-first order.
const std::string& search_escrows_sql();

// "%" + query + "%", with \, % and _ escaped by a backslash so that they match only themselves.
std::string like_pattern(std::string_view query);

}  // namespace velmor
