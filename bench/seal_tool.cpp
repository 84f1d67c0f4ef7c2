// Writes one escrow upload body to standard output: the metadata of a volume and a recovery key sealed
// to the server's public key (a libsodium sealed box), as a client installation would send it.
// Usage: seal_tool <server public key, base64> [volume id]
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// sodium_base64_ENCODED_LEN counts the closing NUL that sodium_bin2base64 writes, so pop_back
// leaves only the base64 text, padded, in the original alphabet.
std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Each digit comes from randombytes_uniform(10), which is uniform over 0 to 9 without modulo bias;
// main asks for 48 digits.
std::string random_digits(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + randombytes_uniform(10));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: seal_tool <server public key, base64> [volume id]\n");
    return 2;
  }
  const std::string_view key_text = argv[1];
  // With no second argument every run seals to the same fixed volume id.
  const std::string volume = argc == 3 ? argv[2] : "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

  unsigned char public_key[crypto_box_PUBLICKEYBYTES];
  std::size_t key_len = 0;
  // Spaces, tabs and line ends are skipped, so a key pasted with a trailing newline still decodes;
  // the key_len check turns away text that decodes to fewer than 32 bytes.
  if (sodium_base642bin(public_key, sizeof public_key, key_text.data(), key_text.size(), " \t\r\n", &key_len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != sizeof public_key) {
    std::fprintf(stderr, "seal_tool: the public key is not the base64 of 32 bytes\n");
    return 1;
  }

  // ordered_json keeps keys in insertion order, so dump writes them in the order set here.
  nlohmann::ordered_json secret;
  secret["version"] = 1;
  secret["volume_id"] = volume;
  secret["recovery_key"] = random_digits(48);
  secret["created_unix"] = 1700000000;
  const std::string plaintext = secret.dump();

  // A sealed box is the plaintext plus crypto_box_SEALBYTES (the ephemeral public key and the
  // MAC); only the holder of the matching secret key can open it.
  std::vector<unsigned char> sealed(crypto_box_SEALBYTES + plaintext.size());
  crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                  public_key);

  // The volume_id and created_unix here repeat the sealed secret's, so the opened secret can be
  // checked against the metadata.
  nlohmann::ordered_json metadata;
  metadata["volume_id"] = volume;
  metadata["created_unix"] = 1700000000;
  metadata["hostname"] = "PC-BENCH-01";
  metadata["username"] = "bench";
  metadata["os"] = "Windows 11 Pro 23H2";
  metadata["device_label"] = "C:";
  metadata["device_model"] = "Samsung SSD 980";
  metadata["device_serial"] = "S64ANX0T000001";
  metadata["device_size"] = 500107862016;
  metadata["app_version"] = "2.4.1";

  nlohmann::ordered_json body;
  body["metadata"] = metadata;
  body["sealed"] = base64(sealed);
  // The body goes out as one compact JSON line ending in a newline.
  std::cout << body.dump() << '\n';
  return 0;
}
