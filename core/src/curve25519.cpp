// Field arithmetic modulo p = 2^255 - 19 in radix 2^51 with 128-bit products, and the Montgomery
// ladder on top of it. No branch and no memory index depends on a secret value.
#include "curve25519.hpp"

#include <sodium.h>

namespace velmor::curve25519 {

namespace {

__extension__ typedef unsigned __int128 u128;  // GCC and Clang on 64-bit targets

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;
// (A - 2) / 4 for Curve25519's A = 486662.
constexpr std::uint32_t kA24 = 121665;

std::uint64_t load64_le(const std::uint8_t* s) noexcept {
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | s[i];
  return r;
}

void store64_le(std::uint8_t* out, std::uint64_t w) noexcept {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(w);
    w >>= 8;
  }
}

// Brings 128-bit column sums back to five limbs. The column sums stay below 2^115 for inputs
// with limbs below 2^54, so 19 times the top carry still fits 64 bits.
Fe carry_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) noexcept {
  r1 += static_cast<std::uint64_t>(r0 >> 51);
  r2 += static_cast<std::uint64_t>(r1 >> 51);
  r3 += static_cast<std::uint64_t>(r2 >> 51);
  r4 += static_cast<std::uint64_t>(r3 >> 51);
  Fe h{{static_cast<std::uint64_t>(r0) & kMask51, static_cast<std::uint64_t>(r1) & kMask51,
        static_cast<std::uint64_t>(r2) & kMask51, static_cast<std::uint64_t>(r3) & kMask51,
        static_cast<std::uint64_t>(r4) & kMask51}};
  h.v[0] += 19 * static_cast<std::uint64_t>(r4 >> 51);
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask51;
  return h;
}

void carry_once(std::uint64_t h[5]) noexcept {
  h[1] += h[0] >> 51;
  h[0] &= kMask51;
  h[2] += h[1] >> 51;
  h[1] &= kMask51;
  h[3] += h[2] >> 51;
  h[2] &= kMask51;
  h[4] += h[3] >> 51;
  h[3] &= kMask51;
  h[0] += 19 * (h[4] >> 51);
  h[4] &= kMask51;
}

void cswap(Fe& a, Fe& b, std::uint64_t swap) noexcept {
  const std::uint64_t mask = 0 - swap;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t x = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= x;
    b.v[i] ^= x;
  }
}

// The hot operations, inlined into the ladder; the fe_ functions below are their callable form.
[[gnu::always_inline]] inline Fe add(const Fe& f, const Fe& g) noexcept {
  return Fe{{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
}

[[gnu::always_inline]] inline Fe sub(const Fe& f, const Fe& g) noexcept {
  // Adding 2p keeps every limb non-negative for the bounded g this is called with.
  constexpr std::uint64_t k2p0 = 0xFFFFFFFFFFFDA;
  constexpr std::uint64_t k2pi = 0xFFFFFFFFFFFFE;
  return Fe{{f.v[0] + k2p0 - g.v[0], f.v[1] + k2pi - g.v[1], f.v[2] + k2pi - g.v[2], f.v[3] + k2pi - g.v[3],
             f.v[4] + k2pi - g.v[4]}};
}

[[gnu::always_inline]] inline Fe mul(const Fe& f, const Fe& g) noexcept {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  // 2^255 = 19 (mod p): limb products that land at 2^255 and above fold back times 19.
  const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 r0 = u128{f0} * g0 + u128{f1} * g4_19 + u128{f2} * g3_19 + u128{f3} * g2_19 + u128{f4} * g1_19;
  const u128 r1 = u128{f0} * g1 + u128{f1} * g0 + u128{f2} * g4_19 + u128{f3} * g3_19 + u128{f4} * g2_19;
  const u128 r2 = u128{f0} * g2 + u128{f1} * g1 + u128{f2} * g0 + u128{f3} * g4_19 + u128{f4} * g3_19;
  const u128 r3 = u128{f0} * g3 + u128{f1} * g2 + u128{f2} * g1 + u128{f3} * g0 + u128{f4} * g4_19;
  const u128 r4 = u128{f0} * g4 + u128{f1} * g3 + u128{f2} * g2 + u128{f3} * g1 + u128{f4} * g0;
  return carry_wide(r0, r1, r2, r3, r4);
}

[[gnu::always_inline]] inline Fe sq(const Fe& f) noexcept {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2;
  const std::uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4, f4_38 = 38 * f4;
  const u128 r0 = u128{f0} * f0 + u128{f1_2} * f4_19 + u128{f2_2} * f3_19;
  const u128 r1 = u128{f0_2} * f1 + u128{f2_2} * f4_19 + u128{f3} * f3_19;
  const u128 r2 = u128{f0_2} * f2 + u128{f1} * f1 + u128{f3} * f4_38;
  const u128 r3 = u128{f0_2} * f3 + u128{f1_2} * f2 + u128{f4} * f4_19;
  const u128 r4 = u128{f0_2} * f4 + u128{f1_2} * f3 + u128{f2} * f2;
  return carry_wide(r0, r1, r2, r3, r4);
}

[[gnu::always_inline]] inline Fe mul_small(const Fe& f, std::uint32_t k) noexcept {
  return carry_wide(u128{f.v[0]} * k, u128{f.v[1]} * k, u128{f.v[2]} * k, u128{f.v[3]} * k, u128{f.v[4]} * k);
}

Fe sq_times(Fe f, int n) noexcept {
  for (int i = 0; i < n; ++i) f = sq(f);
  return f;
}

}  // namespace

Fe fe_from_bytes(std::span<const std::uint8_t, 32> bytes) noexcept {
  const std::uint8_t* s = bytes.data();
  return Fe{{load64_le(s) & kMask51, (load64_le(s + 6) >> 3) & kMask51, (load64_le(s + 12) >> 6) & kMask51,
             (load64_le(s + 19) >> 1) & kMask51, (load64_le(s + 24) >> 12) & kMask51}};
}

void fe_to_bytes(std::span<std::uint8_t, 32> out, const Fe& f) noexcept {
  std::uint64_t h[5] = {f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]};
  // Two passes leave every limb below 2^51, so the value is below 2^255 but may still be >= p.
  carry_once(h);
  carry_once(h);
  // q = 1 exactly when h >= p, i.e. when h + 19 reaches 2^255.
  std::uint64_t q = (h[0] + 19) >> 51;
  q = (h[1] + q) >> 51;
  q = (h[2] + q) >> 51;
  q = (h[3] + q) >> 51;
  q = (h[4] + q) >> 51;
  h[0] += 19 * q;
  h[1] += h[0] >> 51;
  h[0] &= kMask51;
  h[2] += h[1] >> 51;
  h[1] &= kMask51;
  h[3] += h[2] >> 51;
  h[2] &= kMask51;
  h[4] += h[3] >> 51;
  h[3] &= kMask51;
  h[4] &= kMask51;  // drops the 2^255 that stands for p + 19

  store64_le(out.data(), h[0] | (h[1] << 51));
  store64_le(out.data() + 8, (h[1] >> 13) | (h[2] << 38));
  store64_le(out.data() + 16, (h[2] >> 26) | (h[3] << 25));
  store64_le(out.data() + 24, (h[3] >> 39) | (h[4] << 12));
  sodium_memzero(h, sizeof h);
}

Fe fe_add(const Fe& f, const Fe& g) noexcept { return add(f, g); }
Fe fe_sub(const Fe& f, const Fe& g) noexcept { return sub(f, g); }
Fe fe_mul(const Fe& f, const Fe& g) noexcept { return mul(f, g); }
Fe fe_sq(const Fe& f) noexcept { return sq(f); }
Fe fe_mul_small(const Fe& f, std::uint32_t k) noexcept { return mul_small(f, k); }

Fe fe_invert(const Fe& z) noexcept {
  // z^(2^255 - 21) by the usual chain of 254 squarings and 11 multiplications.
  Fe t0 = sq(z);                          // 2
  Fe t1 = mul(z, sq_times(t0, 2));        // 9
  t0 = mul(t0, t1);                       // 11
  Fe t2 = sq(t0);                         // 22
  t1 = mul(t1, t2);                       // 2^5 - 1
  t1 = mul(sq_times(t1, 5), t1);          // 2^10 - 1
  t2 = mul(sq_times(t1, 10), t1);         // 2^20 - 1
  t2 = mul(sq_times(t2, 20), t2);         // 2^40 - 1
  t1 = mul(sq_times(t2, 10), t1);         // 2^50 - 1
  t2 = mul(sq_times(t1, 50), t1);         // 2^100 - 1
  t2 = mul(sq_times(t2, 100), t2);        // 2^200 - 1
  t1 = mul(sq_times(t2, 50), t1);         // 2^250 - 1
  const Fe r = mul(sq_times(t1, 5), t0);  // 2^255 - 32 + 11
  sodium_memzero(&t0, sizeof t0);
  sodium_memzero(&t1, sizeof t1);
  sodium_memzero(&t2, sizeof t2);
  return r;
}

void ladder(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 32> scalar,
            std::span<const std::uint8_t, 32> u) noexcept {
  // Everything the ladder touches lives here so that one wipe at the end covers it.
  struct State {
    Fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb;
    std::uint64_t swap, bit;
  } s;
  s.x1 = fe_from_bytes(u);
  s.x2 = Fe{{1, 0, 0, 0, 0}};
  s.z2 = Fe{{0, 0, 0, 0, 0}};
  s.x3 = s.x1;
  s.z3 = Fe{{1, 0, 0, 0, 0}};
  s.swap = 0;
  for (int t = 254; t >= 0; --t) {
    s.bit = (scalar[static_cast<std::size_t>(t >> 3)] >> (t & 7)) & 1u;
    s.swap ^= s.bit;
    cswap(s.x2, s.x3, s.swap);
    cswap(s.z2, s.z3, s.swap);
    s.swap = s.bit;

    s.a = add(s.x2, s.z2);
    s.aa = sq(s.a);
    s.b = sub(s.x2, s.z2);
    s.bb = sq(s.b);
    s.e = sub(s.aa, s.bb);
    s.c = add(s.x3, s.z3);
    s.d = sub(s.x3, s.z3);
    s.da = mul(s.d, s.a);
    s.cb = mul(s.c, s.b);
    s.x3 = sq(add(s.da, s.cb));
    s.z3 = mul(s.x1, sq(sub(s.da, s.cb)));
    s.x2 = mul(s.aa, s.bb);
    s.z2 = mul(s.e, add(s.aa, mul_small(s.e, kA24)));
  }
  cswap(s.x2, s.x3, s.swap);
  cswap(s.z2, s.z3, s.swap);

  s.x2 = mul(s.x2, fe_invert(s.z2));
  fe_to_bytes(out, s.x2);
  sodium_memzero(&s, sizeof s);
}

std::array<std::uint8_t, 32> edwards_to_montgomery(std::span<const std::uint8_t, 32> edwards) noexcept {
  const Fe one{{1, 0, 0, 0, 0}};
  const Fe y = fe_from_bytes(edwards);  // bit 255 is the sign of x
  std::array<std::uint8_t, 32> u{};
  fe_to_bytes(u, mul(add(one, y), fe_invert(sub(one, y))));
  return u;
}

}  // namespace velmor::curve25519
