#include "secret.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "escrow.hpp"
#include "seal.hpp"

namespace velmor {
namespace {

const bool kSodiumReady = sodium_init() >= 0;

// A secret can change hands but never be duplicated by an innocent-looking copy.
template <class T>
constexpr bool kMoveOnly = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                           std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>;
static_assert(kMoveOnly<SecretArray<32>>);
static_assert(kMoveOnly<SecretBuffer>);
static_assert(kMoveOnly<ServerSecretKey>);
static_assert(kMoveOnly<EscrowSecret>);

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

TEST(SecretArray, MovingLeavesTheSourceWiped) {
  SecretArray<32> source;
  randombytes_buf(source.data(), source.size());
  std::array<std::uint8_t, 32> expected{};
  std::copy_n(source.data(), 32, expected.begin());

  SecretArray<32> built(std::move(source));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), built.data()));
  EXPECT_TRUE(all_zero(source.data(), source.size()));  // NOLINT(bugprone-use-after-move)

  SecretArray<32> assigned;
  assigned = std::move(built);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), assigned.data()));
  EXPECT_TRUE(all_zero(built.data(), built.size()));  // NOLINT(bugprone-use-after-move)
}

TEST(ServerSecretKey, MovingKeepsThePublicKeyAndWipesTheSource) {
  std::array<std::uint8_t, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  ServerSecretKey source = ServerSecretKey::from_bytes(raw);
  const std::array<std::uint8_t, 32> public_key = source.public_key();

  const ServerSecretKey moved(std::move(source));
  EXPECT_EQ(moved.public_key(), public_key);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), moved.raw().data()));
  EXPECT_TRUE(all_zero(source.raw().data(), 32));     // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(all_zero(source.scalar().data(), 32));  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBuffer, ResizeAddsZerosAndWipesWhatFallsAway) {
  SecretBuffer buffer;
  buffer.append("secret");
  buffer.resize(10);
  ASSERT_EQ(buffer.size(), 10u);
  EXPECT_EQ(buffer.view(), std::string_view("secret\0\0\0\0", 10));

  const std::uint8_t* storage = buffer.data();
  buffer.resize(3);
  EXPECT_EQ(buffer.view(), "sec");
  EXPECT_TRUE(all_zero(storage + 3, buffer.capacity() - 3));

  // Growing past the capacity keeps the content and zero-fills the rest.
  buffer.resize(buffer.capacity() + 100);
  EXPECT_EQ(buffer.view().substr(0, 3), "sec");
  EXPECT_TRUE(all_zero(buffer.data() + 3, buffer.size() - 3));
}

}  // namespace
}  // namespace velmor
