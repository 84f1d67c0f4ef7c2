// Path parameters: the "{...}" segments of a route's path decoded into the values its handler takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.hpp"
#include "transport/http.hpp"

namespace velmor::transport {

// A path segment as a signed 64-bit decimal integer, or the 400 answer.
Result<std::int64_t, Response> decode_path_i64(std::string_view segment);

}  // namespace velmor::transport
