// Writes the seeds that must be computed rather than typed: texts sealed with libsodium's sealed box
// for the fuzz targets' server key (alone, and inside upload requests) and PHC strings that libargon2
// computed for their passwords. Usage: make_seeds <corpus folder>; each file goes to
// <corpus folder>/<target>/<name>.
//
// The output is the same on every run: libsodium's random source is replaced by a deterministic
// stream before it starts, so the sealed boxes' one-time keys repeat, and the salts are fixed.
#include <argon2.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fixture.hpp"
#include "sealed_secret.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

// A deterministic stream in place of the system's random source: each request draws the next block.
std::uint64_t g_draws = 0;

// Each call builds a fresh 32-byte seed: the fixed prefix, zeros, then the draw counter in the
// last eight bytes, lowest byte first. Successive draws therefore differ but repeat from run to
// run, so any new random draw placed before a seal changes every later sealed seed.
void deterministic_buf(void* buf, std::size_t size) {
  std::uint8_t seed[randombytes_SEEDBYTES] = {'v', 'e', 'l', 'm', 'o', 'r', '-', 'f', 'u', 'z', 'z'};
  for (int i = 0; i < 8; ++i) seed[24 + i] = static_cast<std::uint8_t>(g_draws >> (8 * i));
  ++g_draws;
  randombytes_buf_deterministic(buf, size, seed);
}

// Takes its four bytes through the same stream, so it also advances the draw counter.
std::uint32_t deterministic_random() {
  std::uint32_t value = 0;
  deterministic_buf(&value, sizeof value);
  return value;
}

const char* deterministic_name() { return "velmor-fuzz-seeds"; }

// Only the name, random and buf entries are filled.
randombytes_implementation g_deterministic = {
    deterministic_name, deterministic_random, nullptr, nullptr, deterministic_buf, nullptr,
};

// Creates the target's folder if needed and truncates any earlier file. A failed write is caught
// after the write and ends the program with status 1.
void write(const fs::path& root, std::string_view target, std::string_view name, std::string_view bytes) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

// Sealed for the fixture's server key, so the targets that hold that key can open the result.
std::string seal(std::string_view plaintext) { return client::seal_to(fuzz::server_key().public_key(), plaintext); }

std::string metadata_json(std::string_view volume_id) {
  return std::string(R"({"volume_id":")") + std::string(volume_id) +
         R"(","created_unix":1700000000,"hostname":"pc-01","username":"mario.rossi","os":"Windows 11",)"
         R"("device_label":"C:","device_model":"Disco","device_serial":"S123","device_size":512110190592,)"
         R"("app_version":"1.0.0"})";
}

// The plain form sends the body after a Content-Length. The chunked form splits it at half its
// size into two chunks with hexadecimal sizes, then the zero chunk. For example, an 11-byte body
// becomes "5\r\n" with 5 bytes, then "6\r\n" with 6 bytes.
std::string upload_request(std::string_view body, bool chunked) {
  std::string req = "POST /api/v1/escrow HTTP/1.1\r\nHost: escrow.example\r\nContent-Type: application/json\r\n";
  req += "Authorization: Bearer " + std::string(fuzz::kEnrollmentToken) + "\r\n";
  if (!chunked) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    req += body;
    return req;
  }
  req += "Transfer-Encoding: chunked\r\n\r\n";
  const std::size_t half = body.size() / 2;
  for (std::string_view part : {body.substr(0, half), body.substr(half)}) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    req += size;
    req += part;
    req += "\r\n";
  }
  req += "0\r\n\r\n";
  return req;
}

// The encoded length that libsodium reports counts the terminating NUL, which the resize drops.
// For example, 12 bytes take 16 characters plus the NUL.
std::string b64_unpadded(const std::uint8_t* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

// A PHC string with associated data ("data=" among the parameters), which libargon2's encoder never
// writes: computed with its context interface and put together here.
std::string phc_with_data(std::string_view password, std::string_view ad) {
  std::uint8_t salt[12] = {'s', 'a', 'l', 'e', '-', 'd', 'i', '-', 'p', 'r', 'o', 'v'};
  std::uint8_t hash[20] = {};
  argon2_context ctx{};
  ctx.out = hash;
  ctx.outlen = sizeof hash;
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = salt;
  ctx.saltlen = sizeof salt;
  ctx.ad = reinterpret_cast<std::uint8_t*>(const_cast<char*>(ad.data()));
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = 2;
  ctx.m_cost = 16;
  ctx.lanes = 2;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  // Any libargon2 failure ends the program with status 1.
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) std::exit(1);
  // The parameters written here must match the context above (m=16, t=2, p=2, version 0x13 = 19),
  // or the string names a cost other than the one the hash was made with.
  return "$argon2id$v=19$m=16,t=2,p=2,data=" +
         b64_unpadded(reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size()) + "$" +
         b64_unpadded(salt, sizeof salt) + "$" + b64_unpadded(hash, sizeof hash);
}

// Uses the smallest cost, one pass over 8 KiB in one lane, so the string passes phc_fuzz's limits.
// The salt is fixed and the hash is 32 bytes.
std::string phc(argon2_type type, std::uint32_t version, std::string_view password) {
  const std::uint8_t salt[16] = {'s', 'a', 'l', 'e', '-', 'f', 'i', 's', 's', 'o', '-', 'f', 'u', 'z', 'z', '!'};
  char encoded[192];
  if (argon2_hash(1, 8, 1, password.data(), password.size(), salt, sizeof salt, nullptr, 32, encoded, sizeof encoded,
                  type, version) != ARGON2_OK) {
    std::exit(1);
  }
  return encoded;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds <corpus folder>\n", stderr);
    return 2;
  }
  // The random source must be replaced before sodium_init, which fails otherwise. Either failure
  // returns 1.
  if (randombytes_set_implementation(&g_deterministic) != 0 || sodium_init() < 0) return 1;
  const fs::path root = argv[1];

  // The seals run in this order on every run, and each draws the next block of the stream.
  // Reordering them changes the bytes of every later seed.
  const std::string plaintext = client::secret_json(fuzz::kVolumeId, fuzz::kRecoveryKey);
  write(root, "open_sealed_fuzz", "object.sealed", seal(plaintext));
  write(root, "open_sealed_fuzz", "array.sealed",
        seal(std::string("[1,\"") + std::string(fuzz::kVolumeId) + "\",\"" + std::string(fuzz::kRecoveryKey) +
             "\",1700000000]"));
  write(
      root, "open_sealed_fuzz", "escaped-key.sealed",
      seal(
          R"({"created_unix":1,"recovery_key":"12\u0033456","volume_id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","version":2,"extra":[null,{}]})"));
  write(root, "open_sealed_fuzz", "not-a-record.sealed", seal(R"({"version":1})"));
  // Surrounds a sealed text with leading white space and a trailing CRLF, so that opening it has
  // to trim first.
  write(root, "open_sealed_fuzz", "spaced.sealed", "\xE2\x80\x83 " + seal(plaintext) + "\r\n");

  // One sealed box serves both uploads that follow. The array-form upload pairs it with metadata
  // for another volume, so the metadata and the sealed record disagree.
  const std::string sealed = seal(plaintext);
  const std::string body = R"({"metadata":)" + metadata_json(fuzz::kVolumeId) + R"(,"sealed":")" + sealed + "\"}";
  write(root, "request_fuzz", "upload.http", upload_request(body, false));
  write(root, "request_fuzz", "upload-chunked.http", upload_request(body, true));
  const std::string array_body = "[" + metadata_json("67e55044-10b1-426f-9247-bb680e5fe0c8") + ",\"" + sealed + "\"]";
  write(root, "request_fuzz", "upload-other-volume.http", upload_request(array_body, false));

  // Each seed is the PHC string, a newline, then the password, as phc_fuzz splits them. The
  // argon2d seed carries another password, so verification is refused there.
  write(root, "phc_fuzz", "argon2id.phc", phc(Argon2_id, ARGON2_VERSION_13, "parola") + "\nparola");
  write(root, "phc_fuzz", "argon2i-v16.phc", phc(Argon2_i, ARGON2_VERSION_10, "segreto") + "\nsegreto");
  write(root, "phc_fuzz", "argon2d-wrong.phc", phc(Argon2_d, ARGON2_VERSION_13, "parola") + "\naltra");
  write(root, "phc_fuzz", "argon2id-data.phc", phc_with_data("parola", "dati associati") + "\nparola");
  return 0;
}
