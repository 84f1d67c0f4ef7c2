// Decoding of the JSON records the system reads: the upload body (EscrowSubmission) and the opened
// plaintext (EscrowSecret). Built on the strict JSON reader in json/.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "escrow.hpp"
#include "json/error.hpp"
#include "result.hpp"

namespace velmor {

Result<EscrowSubmission, JsonDecodeError> decode_escrow_submission(std::string_view body);

// The plaintext of a sealed text. Every copy of the recovery key is made in wiping storage.
Result<EscrowSecret, JsonDecodeError> decode_escrow_secret(std::span<const std::uint8_t> plaintext);

}  // namespace velmor
