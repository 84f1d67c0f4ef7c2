/*
 * Checks that KeyedHash and KeyedDigest give the same output for the same input on one instance,
 * and different outputs on separate instances. A copied hasher shares its source's key.
 */
#include "support/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

TEST(KeyedHash, EachHasherKeepsAKeyOfItsOwn) {
  const KeyedHash first;
  const KeyedHash second;
  const KeyedHash copy = first;
  for (const std::string& text : {std::string(), std::string("alice"), std::string(64, 'f')}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(first(text), first(text));
    EXPECT_EQ(copy(text), first(text));
    EXPECT_NE(second(text), first(text));
  }
}

TEST(KeyedDigest, EachDigesterKeepsAKeyOfItsOwn) {
  const KeyedDigest first;
  const KeyedDigest second;
  for (const std::string& text : {std::string(), std::string("alice"), std::string(60'000, 'n')}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(first(text), first(text));
    EXPECT_NE(second(text), first(text));
  }
  // Long inputs that differ only in their last byte still digest differently.
  EXPECT_NE(first(std::string(60'000, 'n') + "a"), first(std::string(60'000, 'n') + "b"));
}

}  // namespace
}  // namespace velmor
