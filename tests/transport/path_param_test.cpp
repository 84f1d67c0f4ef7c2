/*
 * Feeds raw path segments to decode_path_i64 and checks the result. A segment is either read as a
 * signed decimal int64, with one optional leading sign, or refused with exactly the status and
 * body that path_integer_rejection builds for that same segment. The table covers both int64
 * extremes, one past the maximum, exponent notation, doubled signs and a percent-encoded digit.
 */
#include "transport/path_param.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "transport/rejection.hpp"

namespace velmor::transport {
namespace {

TEST(PathParam, SegmentIsASignedDecimalI64OrRefused) {
  struct Case {
    std::string segment;
    std::optional<std::int64_t> value;  // none: refused
  };
  const std::vector<Case> cases = {
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt},
      {"1e3", std::nullopt},
      {"+-1", std::nullopt},
      {"%31", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    // The raw segment goes in as given: "%31" is refused, so no percent-decoding happens on the
    // way to the integer.
    const auto decoded = decode_path_i64(c.segment);
    if (c.value) {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, *c.value);
      continue;
    }
    ASSERT_FALSE(decoded);
    // The expected rejection is built from the segment's own text, so its message quotes exactly
    // what was refused.
    const Response expected = path_integer_rejection(c.segment);
    EXPECT_EQ(decoded.error().result(), expected.result());
    EXPECT_EQ(decoded.error().body(), expected.body());
  }
}

}  // namespace
}  // namespace velmor::transport
