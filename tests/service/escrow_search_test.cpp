/*
 * Checks that decode_search_query URL-decodes one q, reading "+" as a space, skips other keys and
 * bare keys, and answers a repeated q with a 400 naming the duplicate field.
 */
#include "service/escrow_search.hpp"

#include <gtest/gtest.h>

namespace velmor::service {
namespace {

TEST(SearchQueryDecoding, TakesOneQAndIgnoresOtherKeys) {
  auto q = decode_search_query("x=1&q=a+b&y");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->q, "a b");
  q = decode_search_query("");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->q, "");

  auto twice = decode_search_query("q=a&x=2&q=");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().result_int(), 400);
  EXPECT_EQ(twice.error().body(), "Failed to deserialize query string: duplicate field `q`");
}

}  // namespace
}  // namespace velmor::service
