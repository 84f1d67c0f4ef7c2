// Placeholder until the JSON reader work lands; replaced wholesale.
#include "records.hpp"

namespace velmor {
Result<EscrowSubmission, JsonDecodeError> decode_escrow_submission(std::string_view) { return err(JsonDecodeError{}); }
Result<EscrowSecret, JsonDecodeError> decode_escrow_secret(std::span<const std::uint8_t>) { return err(JsonDecodeError{}); }
}  // namespace velmor
