// The service's JSON answers: a compact JSON body with its content type, and the {"error":…} answer
// that every handler gives for its refusals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/http_types.hpp"

namespace velmor::service {

// A complete response with the body {"error":message} and Content-Type "application/json".
Response json_error(std::uint16_t status, std::string_view message);

// A complete response with a compact JSON body and Content-Type "application/json".
Response json_response(std::uint16_t status, std::string body);

}  // namespace velmor::service
