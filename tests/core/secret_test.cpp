/*
 * Checks the wiping rules of the secret holders. SecretArray, SecretBuffer, ServerSecretKey and
 * EscrowSecret must be move-only with noexcept moves, and a move must zero its source.
 * SecretBuffer must zero the bytes that fall away on resize and refuse a length that cannot fit
 * before touching any memory. wipe_string must clear a std::string's whole capacity while keeping
 * its storage.
 */
#include "secret.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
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

  // The moved-from array is read after the move on purpose: its bytes must all be zero.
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

  // The public key travels with the moved key, while both raw and scalar of the source are zeroed.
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

  // Shrinking keeps the storage, so every byte from index 3 up to the capacity must be zero: the
  // cut "ret" and the zeros added earlier.
  const std::uint8_t* storage = buffer.data();
  buffer.resize(3);
  EXPECT_EQ(buffer.view(), "sec");
  EXPECT_TRUE(all_zero(storage + 3, buffer.capacity() - 3));

  // Growing past the capacity keeps the content and zero-fills the rest.
  buffer.resize(buffer.capacity() + 100);
  EXPECT_EQ(buffer.view().substr(0, 3), "sec");
  EXPECT_TRUE(all_zero(buffer.data() + 3, buffer.size() - 3));
}

TEST(SecretBuffer, LengthsThatDoNotFitAreRefusedBeforeAnyCopy) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::string_view kept = "recovery";
  // Lengths that wrap around when added to the content's, or that no allocation could hold.
  const struct {
    const char* name;
    std::size_t n;
  } cases[] = {
      {"the largest length", kMax},
      {"a sum that wraps to zero", kMax - kept.size() + 1},
      {"a sum that wraps to less than the capacity", kMax - kept.size() + 2},
      {"a sum one past the longest content", SecretBuffer::max_size() - kept.size() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretBuffer buffer;
    buffer.append(kept);
    const std::size_t capacity = buffer.capacity();
    // Only `kept` lies behind the source: a copy of n bytes from it would fault.
    EXPECT_THROW(buffer.append(kept.data(), c.n), std::length_error);
    // A refused append leaves both content and capacity unchanged, so the length check runs before
    // any reallocation.
    EXPECT_EQ(buffer.view(), kept);
    EXPECT_EQ(buffer.capacity(), capacity);
  }

  SecretBuffer buffer;
  buffer.append(kept);
  // reserve and resize refuse an impossible length the same way, and the content survives.
  EXPECT_THROW(buffer.reserve(kMax), std::length_error);
  EXPECT_THROW(buffer.resize(kMax), std::length_error);
  EXPECT_EQ(buffer.view(), kept);
}

TEST(WipeString, ZeroesTheSpareCapacityTooAndKeepsTheStorage) {
  // A text that shrank: its tail lies in the spare capacity, beyond the text's end.
  const std::string secret(100, 'k');
  // 0 and 100 cover a text emptied completely and one that never shrank; 1 and 60 leave the tail
  // in spare capacity.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{60}, std::size_t{100}}) {
    SCOPED_TRACE(kept);
    std::string text = secret;
    text.resize(kept);
    const char* storage = text.data();
    const std::size_t capacity = text.capacity();

    wipe_string(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), storage);
    ASSERT_EQ(text.capacity(), capacity);
    EXPECT_TRUE(all_zero(reinterpret_cast<const std::uint8_t*>(storage), capacity));
  }
}

}  // namespace
}  // namespace velmor
