// Curve25519 arithmetic of our own: the field GF(2^255 - 19), the Montgomery ladder over a scalar
// taken exactly as given (no clamping), and the Edwards-to-Montgomery conversion of a point.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmor::curve25519 {

// A field element in five limbs of radix 2^51. Limbs may exceed 51 bits between operations; only
// fe_to_bytes gives the canonical value.
struct Fe {
  std::uint64_t v[5];
};

// Reads 32 little-endian bytes, bit 255 ignored. Values from p upward are kept as they are; the
// arithmetic works modulo p regardless.
Fe fe_from_bytes(std::span<const std::uint8_t, 32> bytes) noexcept;
// Writes the canonical encoding (fully reduced below p).
void fe_to_bytes(std::span<std::uint8_t, 32> out, const Fe& f) noexcept;

Fe fe_add(const Fe& f, const Fe& g) noexcept;
// g must come from fe_from_bytes, fe_mul, fe_sq or fe_mul_small (limbs at most 2^51 + 2^15).
Fe fe_sub(const Fe& f, const Fe& g) noexcept;
Fe fe_mul(const Fe& f, const Fe& g) noexcept;
Fe fe_sq(const Fe& f) noexcept;
Fe fe_mul_small(const Fe& f, std::uint32_t k) noexcept;
// f^(p-2): the inverse, and 0 for 0.
Fe fe_invert(const Fe& f) noexcept;

// The u-coordinate of [scalar]P, P being the point on the curve or its twist with u-coordinate
// `u`. Runs the ladder over bits 254 to 0 of `scalar` with constant-time swaps; bit 255 of `u` is
// ignored and an input from p upward is taken modulo p. Low-order inputs are computed like any
// other, so the result may be all zero.
void ladder(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 32> scalar,
            std::span<const std::uint8_t, 32> u) noexcept;

// The Montgomery u = (1 + y) / (1 - y) of an encoded Edwards point; the sign bit of x is ignored.
std::array<std::uint8_t, 32> edwards_to_montgomery(std::span<const std::uint8_t, 32> edwards) noexcept;

}  // namespace velmor::curve25519
