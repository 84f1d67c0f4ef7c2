#include "transport/path_param.hpp"

#include <charconv>

#include "transport/rejection.hpp"

namespace velmor::transport {

Result<std::int64_t, Response> decode_path_i64(std::string_view segment) {
  std::string_view digits = segment;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars takes a '-' itself; a sign before another sign is refused below.
  bool ok = !digits.empty() && ec == std::errc() && ptr == end && !(segment.front() == '+' && digits.front() == '-');
  if (ok) return value;
  return err(path_integer_rejection(segment));
}

}  // namespace velmor::transport
