/*
 * Tests the curve25519 field arithmetic and Montgomery ladder. It checks canonical encoding and
 * reduction modulo p = 2^255 - 19, algebraic identities on random elements, fixed and iterated
 * known-answer vectors, agreement with libsodium, and low-order and unreduced inputs. The helpers
 * convert between hex and 32-byte little-endian arrays. Since the ladder is run on scalars exactly
 * as given, tests expecting standard X25519 results clamp the scalar themselves.
 */
#include "curve25519.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::curve25519 {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// Set during static initialisation, ahead of the constants below, so libsodium is set up before
// any test runs.
const bool kSodiumReady = sodium_init() >= 0;

// Used for constants too, before any test runs: a malformed literal leaves zeros, which the
// comparisons then show.
Bytes32 from_hex(std::string_view hex) {
  Bytes32 out{};
  // The null arguments mean no ignored characters and no end pointer, and any failure resets the
  // result to zeros.
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr) != 0) out = {};
  return out;
}

std::string to_hex(const Bytes32& bytes) {
  // Room for 64 hex digits plus the terminating zero.
  char buf[65];
  sodium_bin2hex(buf, sizeof buf, bytes.data(), bytes.size());
  return buf;
}

Bytes32 small(std::uint8_t value) {
  Bytes32 out{};
  // Encoding is little-endian, so byte 0 holds the whole value of a small number.
  out[0] = value;
  return out;
}

Bytes32 clamped(Bytes32 k) {
  // Clears the three low bits and bit 255, then sets bit 254, the usual X25519 clamping.
  k[0] &= 0xF8;
  k[31] = static_cast<std::uint8_t>((k[31] & 0x7F) | 0x40);
  return k;
}

Bytes32 run_ladder(const Bytes32& scalar, const Bytes32& u) {
  Bytes32 out{};
  ladder(out, scalar, u);
  return out;
}

Bytes32 random_bytes() {
  Bytes32 out{};
  randombytes_buf(out.data(), out.size());
  return out;
}

// Little-endian encodings of p - 1, p, p + 1, 2^255 - 1 and 2^256 - 1.
const Bytes32 kPMinus1 = from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes32 kP = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes32 kPPlus1 = from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes32 kTop255 = from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes32 kAllOnes = from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");

// Worked reduction: 2^255 - 1 is p + 18, so it encodes as 18. All ones gives the same result once
// bit 255 is dropped.
TEST(Curve25519Field, EncodingIsCanonicalAndIgnoresBit255) {
  Bytes32 nine_with_top_bit = small(9);
  nine_with_top_bit[31] = 0x80;
  const struct {
    const char* what;
    Bytes32 in;
    Bytes32 out;
  } cases[] = {
      {"zero", small(0), small(0)},
      {"p - 1 stays", kPMinus1, kPMinus1},
      {"p is zero", kP, small(0)},
      {"p + 1 is one", kPPlus1, small(1)},
      {"2^255 - 1 is 18", kTop255, small(18)},
      {"bit 255 ignored", kAllOnes, small(18)},
      {"9 with bit 255", nine_with_top_bit, small(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes32 out{};
    fe_to_bytes(out, fe_from_bytes(c.in));
    EXPECT_EQ(to_hex(out), to_hex(c.out));
  }
}

TEST(Curve25519Field, ArithmeticIdentitiesHold) {
  const Fe one = fe_from_bytes(small(1));
  const Fe zero = fe_from_bytes(small(0));
  const Fe minus_one = fe_from_bytes(kPMinus1);
  auto bytes = [](const Fe& f) {
    Bytes32 out{};
    fe_to_bytes(out, f);
    return to_hex(out);
  };
  // Here 0 - 1 must wrap to p - 1 and (-1)^2 must give 1, checking borrow and reduction at the top
  // of the range.
  EXPECT_EQ(bytes(fe_sub(zero, one)), to_hex(kPMinus1));
  EXPECT_EQ(bytes(fe_mul(minus_one, minus_one)), to_hex(small(1)));
  EXPECT_EQ(bytes(fe_sq(minus_one)), to_hex(small(1)));
  EXPECT_EQ(
      bytes(fe_mul_small(minus_one, 121665)),
      bytes(fe_sub(zero, fe_from_bytes(from_hex("41db010000000000000000000000000000000000000000000000000000000000")))));
  // Inverting zero is required to give zero rather than fail.
  EXPECT_EQ(bytes(fe_invert(zero)), to_hex(small(0)));
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    const Fe x = fe_from_bytes(random_bytes());
    const Fe y = fe_from_bytes(random_bytes());
    // A random x reduces to zero with negligible probability, so x * x^-1 = 1 is expected on every
    // round.
    EXPECT_EQ(bytes(fe_mul(x, fe_invert(x))), to_hex(small(1)));
    EXPECT_EQ(bytes(fe_mul(fe_add(x, y), fe_sub(x, y))), bytes(fe_sub(fe_sq(x), fe_sq(y))));
    EXPECT_EQ(bytes(fe_sq(x)), bytes(fe_mul(x, x)));
  }
}

TEST(Curve25519Ladder, MatchesKnownAnswerVectors) {
  const struct {
    const char* scalar;
    const char* u;
    const char* out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The top bit of this u is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar);
    // Scalars are clamped here, since the ladder is expected to use its scalar unchanged.
    EXPECT_EQ(to_hex(run_ladder(clamped(from_hex(c.scalar)), from_hex(c.u))), c.out);
  }
}

TEST(Curve25519Ladder, MatchesIteratedVectors) {
  Bytes32 k = small(9);
  Bytes32 u = small(9);
  // Each round turns the previous k into the new u and the ladder output into the new k. Results
  // are checked after rounds 1 and 1000.
  for (int i = 1; i <= 1000; ++i) {
    const Bytes32 next = run_ladder(clamped(k), u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(Curve25519Ladder, AgreesWithLibsodiumOnOrdinaryPoints) {
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const Bytes32 scalar = random_bytes();
    Bytes32 point{};
    // A multiple of the base point for a random scalar gives an ordinary point. crypto_scalarmult
    // clamps its scalar itself, so the ladder is given the clamped scalar to match.
    ASSERT_EQ(crypto_scalarmult_base(point.data(), random_bytes().data()), 0);
    Bytes32 expected{};
    // crypto_scalarmult fails on an all-zero result, which this assertion rules out before
    // comparing.
    ASSERT_EQ(crypto_scalarmult(expected.data(), scalar.data(), point.data()), 0);
    EXPECT_EQ(to_hex(run_ladder(clamped(scalar), point)), to_hex(expected));
  }
}

TEST(Curve25519Ladder, UsesScalarUnchangedAndHandlesLowOrderAndUnreducedInputs) {
  const Bytes32 scalar_one = small(1);
  // Neither scalar has bit 254 set and both have low bits set, so clamping would change them. They
  // differ only in parity.
  const Bytes32 big_odd = from_hex("0bffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f");
  const Bytes32 big_even = from_hex("0affffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f");
  const struct {
    const char* what;
    Bytes32 scalar;
    Bytes32 u;
    Bytes32 out;
  } cases[] = {
      // [1]P is P itself, reduced modulo p.
      {"1 * 9", scalar_one, small(9), small(9)},
      {"1 * p", scalar_one, kP, small(0)},
      {"1 * (p + 1)", scalar_one, kPPlus1, small(1)},
      {"1 * (2^255 - 1)", scalar_one, kTop255, small(18)},
      {"1 * (p - 1)", scalar_one, kPMinus1, kPMinus1},
      // u = 0 has order 2: every multiple has u = 0.
      {"odd * 0", big_odd, small(0), small(0)},
      {"even * 0", big_even, small(0), small(0)},
      // u = 1 and u = -1 have order 4: odd multiples keep u, even ones give 0.
      {"odd * 1", big_odd, small(1), small(1)},
      {"even * 1", big_even, small(1), small(0)},
      {"3 * (p - 1)", small(3), kPMinus1, kPMinus1},
      {"2 * (p - 1)", small(2), kPMinus1, small(0)},
      {"odd * (p + 1)", big_odd, kPPlus1, small(1)},
      // The scalar zero gives the point at infinity, written as 0.
      {"0 * 9", small(0), small(9), small(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No clamping here: each scalar reaches the ladder exactly as listed.
    EXPECT_EQ(to_hex(run_ladder(c.scalar, c.u)), to_hex(c.out));
  }
}

}  // namespace
}  // namespace velmor::curve25519
