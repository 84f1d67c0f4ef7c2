// Writes one escrow upload body to standard output: the metadata of a volume and a recovery key sealed
// to the server's public key (a libsodium sealed box), as a client installation would send it.
// Usage: seal_tool [--metadata JSON] [--recovery-key TEXT] <server public key, base64> [volume id]
//   --metadata      a JSON object whose members replace those of the default description (its
//                   volume_id among them; the sealed secret always names the volume operand)
//   --recovery-key  the recovery key to seal, exactly as given (default: eight groups of six random
//                   digits joined by hyphens, as a client writes one)
#include <nlohmann/json.hpp>

#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sealed_secret.hpp"
#include "upload_body.hpp"

namespace {

constexpr char kUsage[] =
    "usage: seal_tool [--metadata JSON] [--recovery-key TEXT] <server public key, base64> [volume id]\n";

std::string random_recovery_key() {
  std::string out;
  for (int group = 0; group < 8; ++group) {
    if (group != 0) out += '-';
    for (int i = 0; i < 6; ++i) out += static_cast<char>('0' + randombytes_uniform(10));
  }
  return out;
}

struct Options {
  std::vector<std::string_view> operands;
  std::optional<std::string_view> metadata;
  std::optional<std::string_view> recovery_key;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--metadata" || arg == "--recovery-key") {
      if (i + 1 == argc) return std::nullopt;
      (arg == "--metadata" ? options.metadata : options.recovery_key) = argv[++i];
    } else {
      options.operands.push_back(arg);
    }
  }
  if (options.operands.empty() || options.operands.size() > 2) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options || sodium_init() < 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view key_text = options->operands[0];
  const std::string volume =
      options->operands.size() == 2 ? std::string(options->operands[1]) : velmor::client::kVolume;

  nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
  if (options->metadata) {
    overrides = nlohmann::ordered_json::parse(*options->metadata, nullptr, false);
    if (!overrides.is_object()) {
      std::fprintf(stderr, "seal_tool: --metadata is not a JSON object\n");
      return 1;
    }
  }

  velmor::client::PublicKey public_key{};
  std::size_t key_len = 0;
  if (sodium_base642bin(public_key.data(), public_key.size(), key_text.data(), key_text.size(), " \t\r\n", &key_len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != public_key.size()) {
    std::fprintf(stderr, "seal_tool: the public key is not the base64 of 32 bytes\n");
    return 1;
  }

  const std::string recovery_key = options->recovery_key ? std::string(*options->recovery_key) : random_recovery_key();
  const std::string sealed = velmor::client::seal_to(public_key, velmor::client::secret_json(volume, recovery_key));

  velmor::client::json metadata = velmor::client::metadata(volume);
  for (const auto& [name, value] : overrides.items()) metadata[name] = value;
  std::cout << velmor::client::submission(metadata, sealed) << '\n';
  return 0;
}
