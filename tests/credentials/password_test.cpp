/*
 * Checks the password module against libargon2 as an independent reference. hash_password must
 * make argon2id PHC strings with fixed costs and a random salt. verify_password must accept every
 * well-formed string libargon2 can produce and refuse each malformed one. DUMMY_PASSWORD_HASH must
 * parse but match nothing. The tests also cover sha256_hex and the wiping and sharing of Argon2
 * working memory between overlapping checks, as password_memory() reports it.
 */
#include "credentials/password.hpp"

#include <gtest/gtest.h>

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace velmor {
namespace {

// Writes standard base64 without padding, as PHC strings use; pop_back drops the terminating zero
// that sodium_bin2base64 writes and that ENCODED_LEN counts.
std::string b64_unpadded(const std::vector<std::uint8_t>& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();
  return out;
}

// A PHC string made by libargon2 itself, independent of our encoder.
std::string reference_hash(argon2_type type, std::uint32_t version, std::uint32_t t, std::uint32_t m, std::uint32_t p,
                           const std::string& password, std::size_t hash_len = 32) {
  // A fixed 16-byte salt keeps the strings reproducible, and 256 bytes of room fits every string
  // made here, even with a 64-byte hash.
  const std::string salt = "0123456789abcdef";
  std::vector<char> encoded(256);
  const int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), nullptr, hash_len,
                             encoded.data(), encoded.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  // argon2_hash zero-terminates encoded, so the string stops at the end of the PHC text.
  return encoded.data();
}

TEST(Sha256Hex, KnownDigestsInLowercase) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256_hex(c.input), c.digest);
  }
}

TEST(HashPassword, MakesSaltedArgon2idStringsThatVerify) {
  const std::string password = "Sicura-Pass 2024 è";
  // Two hashes of the same password must differ, since each one draws a new salt.
  auto first = hash_password(password);
  auto second = hash_password(password);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  for (const std::string& phc : {*first, *second}) {
    SCOPED_TRACE(phc);
    // 97 = the 31-character prefix + 22 salt characters (16 bytes) + '$' + 43 hash characters (32
    // bytes).
    EXPECT_EQ(phc.size(), 97u);
    EXPECT_TRUE(phc.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    // The 22-character salt starts at 31, so the separator sits at index 53.
    EXPECT_EQ(phc[31 + 22], '$');
    EXPECT_TRUE(verify_password(password, phc));
    EXPECT_FALSE(verify_password(password + " ", phc));
    EXPECT_FALSE(verify_password("", phc));
  }
  EXPECT_NE(*first, *second);
}

TEST(HashPassword, OutputMatchesLibargon2ForTheSameSalt) {
  auto phc = hash_password("pw");
  ASSERT_TRUE(phc.ok());
  std::vector<std::uint8_t> salt(16);
  std::size_t len = 0;
  // Takes the salt out of the string and recomputes it with libargon2 at t=2, m=19456 KiB, p=1 and
  // 32 bytes; the strings must match byte for byte.
  const std::string salt_text = phc->substr(31, 22);
  ASSERT_EQ(sodium_base642bin(salt.data(), salt.size(), salt_text.data(), salt_text.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
            0);
  std::vector<char> encoded(128);
  ASSERT_EQ(argon2id_hash_encoded(2, 19456, 1, "pw", 2, salt.data(), salt.size(), 32, encoded.data(), encoded.size()),
            ARGON2_OK);
  EXPECT_EQ(*phc, std::string(encoded.data()));
}

TEST(VerifyPassword, AcceptsEveryVariantVersionAndParameterSetTheStringNames) {
  const std::string pw = "correct horse";
  // Uses hash_password's costs, so erasing 5 characters at 9 (the "$v=19" field) or 16 at 14 (the
  // "$m=19456,t=2,p=1" field) still names the same computation.
  const std::string v19_defaults = reference_hash(Argon2_id, ARGON2_VERSION_13, 2, 19456, 1, pw);
  const struct {
    const char* label;
    std::string phc;
  } cases[] = {
      {"argon2id t=3", reference_hash(Argon2_id, ARGON2_VERSION_13, 3, 256, 1, pw)},
      {"argon2i", reference_hash(Argon2_i, ARGON2_VERSION_13, 2, 256, 1, pw)},
      {"argon2d", reference_hash(Argon2_d, ARGON2_VERSION_13, 2, 256, 1, pw)},
      {"version 16", reference_hash(Argon2_id, ARGON2_VERSION_10, 2, 256, 1, pw)},
      {"four lanes", reference_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 4, pw)},
      {"10-byte output", reference_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, pw, 10)},
      {"64-byte output", reference_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, pw, 64)},
      // Absent fields take the defaults of hash_password.
      {"no version field", std::string(v19_defaults).erase(9, 5)},
      {"no parameter field", std::string(v19_defaults).erase(14, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.phc);
    EXPECT_TRUE(verify_password(pw, c.phc));
    // A trailing space must fail under every variant and parameter set.
    EXPECT_FALSE(verify_password("correct horse ", c.phc));
  }
}

// An Argon2id computation of the password "pw" with the smallest costs, into `out`.
argon2_context small_context(const std::vector<std::uint8_t>& salt, std::vector<std::uint8_t>& out) {
  static const std::string pw = "pw";
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(pw.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(pw.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = 1;
  ctx.m_cost = 64;
  ctx.lanes = 1;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  return ctx;
}

// The same small computation with associated data. verify_password must feed the data= field into
// Argon2, so the same tail without it names a different computation and fails.
TEST(VerifyPassword, AssociatedDataEntersTheComputation) {
  const std::vector<std::uint8_t> salt(16, 7), ad = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint8_t> out(32);
  argon2_context ctx = small_context(salt, out);
  ctx.ad = const_cast<std::uint8_t*>(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  const std::string tail = "$" + b64_unpadded(salt) + "$" + b64_unpadded(out);
  // keyid=AAAA is accepted as a field; the context here has no secret key, so it does not change
  // the result.
  EXPECT_TRUE(verify_password("pw", "$argon2id$v=19$m=64,t=1,p=1,keyid=AAAA,data=" + b64_unpadded(ad) + tail));
  EXPECT_FALSE(verify_password("pw", "$argon2id$v=19$m=64,t=1,p=1" + tail));
}

// Each row breaks one rule of a string that verifies; most rows would still verify under a lenient
// parser, so a false here shows the rule is enforced.
TEST(VerifyPassword, RefusesMalformedStrings) {
  const std::string pw = "correct horse";
  const std::string salt = "MDEyMzQ1Njc4OWFiY2RlZg";  // the 16 bytes of reference_hash
  const std::string good = reference_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, pw);
  ASSERT_TRUE(good.starts_with("$argon2id$v=19$m=64,t=1,p=1$" + salt + "$"));
  // The hash is the last field: 32 bytes in 43 characters.
  const std::string hash = good.substr(good.rfind('$') + 1);
  ASSERT_EQ(hash.size(), 43u);
  ASSERT_TRUE(verify_password(pw, good));

  std::string noncanonical = hash;
  noncanonical.back() = static_cast<char>(noncanonical.back() + 1);  // same bytes, a leftover bit set
  const std::string tail = "$" + salt + "$" + hash;
  const std::string params = "$m=64,t=1,p=1";
  // The numeric rows: 4294967360 is 2^32 + 64; 64 KiB is under 8 * 9 blocks; 2^24 lanes is over
  // the limit. "MDEyMzQ1" is 8 characters, 6 bytes; a 12-character hash is 9 bytes; 88 characters
  // are 66 bytes.
  const struct {
    const char* label;
    std::string phc;
  } cases[] = {
      {"empty", ""},
      {"no leading $", good.substr(1)},
      {"other algorithm", "$argon2$v=19" + params + tail},
      {"upper-case algorithm", "$ARGON2ID$v=19" + params + tail},
      {"algorithm too long", "$" + std::string(33, 'a') + "$v=19" + params + tail},
      {"version 18", "$argon2id$v=18" + params + tail},
      {"version with leading zero", "$argon2id$v=019" + params + tail},
      {"version with sign", "$argon2id$v=+19" + params + tail},
      {"empty version", "$argon2id$v=" + params + tail},
      {"empty field", "$argon2id$$v=19" + params + tail},
      {"unknown parameter", "$argon2id$v=19$m=64,t=1,p=1,x=1" + tail},
      {"repeated parameter", "$argon2id$v=19$m=64,t=1,t=1,p=1" + tail},
      {"empty parameter pair", "$argon2id$v=19$m=64,,t=1,p=1" + tail},
      {"parameter with leading zero", "$argon2id$v=19$m=064,t=1,p=1" + tail},
      {"parameter overflow", "$argon2id$v=19$m=4294967360,t=1,p=1" + tail},
      {"m below 8", "$argon2id$v=19$m=7,t=1,p=1" + tail},
      {"m below 8p", "$argon2id$v=19$m=64,t=1,p=9" + tail},
      {"t zero", "$argon2id$v=19$m=64,t=0,p=1" + tail},
      {"p zero", "$argon2id$v=19$m=64,t=1,p=0" + tail},
      {"p too large", "$argon2id$v=19$m=4294967295,t=1,p=16777216" + tail},
      {"keyid not base64", "$argon2id$v=19$m=64,t=1,p=1,keyid=a.b" + tail},
      {"parameters after salt", "$argon2id$v=19$" + salt + params + "$" + hash},
      {"salt of 3 characters", "$argon2id$v=19" + params + "$MDE$" + hash},
      {"salt under 8 bytes", "$argon2id$v=19" + params + "$MDEyMzQ1$" + hash},
      {"salt over 64 characters", "$argon2id$v=19" + params + "$" + std::string(68, 'A') + "$" + hash},
      {"salt with PHC-only character", "$argon2id$v=19" + params + "$MDEyMzQ1Njc4OWFiY2R.Zg$" + hash},
      {"padded hash", good + "="},
      {"non-canonical hash", "$argon2id$v=19" + params + "$" + salt + "$" + noncanonical},
      {"hash under 10 bytes", "$argon2id$v=19" + params + "$" + salt + "$" + hash.substr(0, 12)},
      {"hash over 64 bytes", "$argon2id$v=19" + params + "$" + salt + "$" + hash + hash + "AA"},
      {"empty hash", "$argon2id$v=19" + params + "$" + salt + "$"},
      {"no hash", "$argon2id$v=19" + params + "$" + salt},
      {"no salt", "$argon2id$v=19" + params},
      {"trailing field", good + "$x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.phc);
    EXPECT_FALSE(verify_password(pw, c.phc));
  }
}

TEST(VerifyPassword, DummyHashIsWellFormedButMatchesNothing) {
  const std::string dummy(DUMMY_PASSWORD_HASH);
  // 91 = 31 + 16 salt characters (12 bytes) + '$' + 43 hash characters.
  EXPECT_EQ(dummy.size(), 91u);
  for (const char* pw : {"", "admin", "pX7vKq3LmZ8wRt5N"}) {
    SCOPED_TRACE(pw);
    EXPECT_FALSE(verify_password(pw, dummy));
  }
  // The same string with a real hash in place of the dummy one verifies: the parser accepts the
  // dummy's shape, so a login for an unknown name pays for the full computation.
  std::vector<std::uint8_t> salt(12);
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(salt.data(), salt.size(), "pX7vKq3LmZ8wRt5N", 16, nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
            0);
  std::vector<std::uint8_t> hash(32);
  ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, "x", 1, salt.data(), salt.size(), hash.data(), hash.size()), ARGON2_OK);
  // Keeps everything up to the last '$' and puts the real hash of "x" in place of the dummy one.
  const std::string real = dummy.substr(0, dummy.rfind('$') + 1) + b64_unpadded(hash);
  EXPECT_TRUE(verify_password("x", real));
}

// password.cpp gives the Argon2 working memory back to the kernel as libargon2 leaves it: that is
// wiped only because the library clears it before it calls the free callback.
TEST(Argon2WorkingMemory, ReachesTheFreeCallbackWiped) {
  // Static because the callbacks are lambdas without captures, converted to plain function
  // pointers.
  static std::vector<std::uint8_t> handed_back;
  handed_back.clear();
  const std::vector<std::uint8_t> salt(16, 7);
  std::vector<std::uint8_t> out(32);
  argon2_context ctx = small_context(salt, out);
  ctx.allocate_cbk = [](std::uint8_t** memory, std::size_t bytes) {
    *memory = new std::uint8_t[bytes];
    return 0;
  };
  ctx.free_cbk = [](std::uint8_t* memory, std::size_t bytes) {
    handed_back.assign(memory, memory + bytes);
    delete[] memory;
  };
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  // m_cost is 64 blocks of 1 KiB: 65536 bytes, all of which must be zero.
  ASSERT_EQ(handed_back.size(), 64u * 1024u);
  EXPECT_EQ(std::count(handed_back.begin(), handed_back.end(), 0), static_cast<std::ptrdiff_t>(handed_back.size()));
}

// A check that ends while another is under way leaves its memory for the next one; the last check to
// end gives everything back.
TEST(Argon2WorkingMemory, IsKeptWhileChecksOverlapAndGivenBackByTheLast) {
  // t=40 at 19456 KiB runs far longer than t=1 at 64 KiB, so both short checks finish while the
  // long one is still running.
  const std::string long_check = reference_hash(Argon2_id, ARGON2_VERSION_13, 40, 19456, 1, "lungo");
  const std::string short_check = reference_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, "breve");
  ASSERT_EQ(password_memory().checks_running, 0u);

  std::atomic<bool> verified{false};
  std::thread running([&] { verified = verify_password("lungo", long_check); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (password_memory().checks_running == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(password_memory().checks_running, 1u) << "the long check never started";
  EXPECT_TRUE(verify_password("breve", short_check));
  // With the long check still running, the short check's 64 KiB is kept rather than given back.
  const PasswordMemory during = password_memory();
  EXPECT_EQ(during.checks_running, 1u) << "the long check ended first: make it longer";
  EXPECT_EQ(during.bytes_kept, 64u * 1024u);
  // The kept memory serves a check of its size again.
  EXPECT_FALSE(verify_password("altro", short_check));
  EXPECT_EQ(password_memory().bytes_kept, 64u * 1024u);

  // Once the long check ends it is the last one running, so checks_running and bytes_kept must
  // both drop to zero.
  running.join();
  EXPECT_TRUE(verified);
  const PasswordMemory after = password_memory();
  EXPECT_EQ(after.checks_running, 0u);
  EXPECT_EQ(after.bytes_kept, 0u);
}

}  // namespace
}  // namespace velmor
