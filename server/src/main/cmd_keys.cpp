// The key-generation commands: the server's X25519 key pair (keygen), an enrollment token with its
// digest (token) and the Ed25519 configuration signing key pair (keygen-sign).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "credentials/password.hpp"
#include "keys.hpp"
#include "main/commands.hpp"
#include "platform/standard_streams.hpp"
#include "provision/signed_config.hpp"
#include "seal.hpp"
#include "secret.hpp"

namespace velmor {
namespace {

// Each line reaches standard output in one write. A line that cannot be written ends the command
// with the system's error: a key or token that nobody saw must not pass for a success. A line may
// be a private key, so it is put together in a wiping buffer.
AppResult<void> print_lines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    SecretBuffer piece(line.size() + 1);
    piece.append(line);
    piece.push_back('\n');
    if (const int code = platform::write_stdout_piece(piece.view()); code != 0) {
      return err(AppError::from_os_error(code));
    }
  }
  return {};
}

}  // namespace

AppResult<void> cmd_keygen() {
  SecretArray<32> raw;
  randombytes_buf(raw.data(), raw.size());
  SecretBuffer private_text;
  std::string public_text;
  {
    // The derived scalar is wiped when the key leaves this scope, before anything is printed.
    const ServerSecretKey key = ServerSecretKey::from_bytes(raw.span());
    private_text = encode_secret_base64(raw.span());
    public_text = encode_base64(key.public_key());
  }
  raw.wipe();
  return print_lines({
      "# Salvare la chiave PRIVATA in un file protetto (es. /etc/velmor-escrow/private.key, permessi 0600):",
      private_text.view(),
      "",
      "# Chiave PUBBLICA da distribuire nella configurazione dei client (server_public_key):",
      public_text,
  });
}

AppResult<void> cmd_token() {
  std::array<std::uint8_t, 32> random{};
  randombytes_buf(random.data(), random.size());
  std::string token(random.size() * 2 + 1, '\0');
  sodium_bin2hex(token.data(), token.size(), random.data(), random.size());
  token.pop_back();
  const std::string digest = sha256_hex(token);
  return print_lines({
      "# Token da distribuire ai client (enrollment_token):",
      token,
      "",
      "# Valore da aggiungere a enrollment_token_sha256 nella configurazione del server:",
      digest,
  });
}

AppResult<void> cmd_keygen_sign() {
  SecretArray<32> seed;
  randombytes_buf(seed.data(), seed.size());
  const std::string public_text = encode_base64(signing_public_key(seed.span()));
  const std::string seed_text = encode_base64(seed.span());
  seed.wipe();
  return print_lines({
      "# Chiave PRIVATA di firma della configurazione (conservarla offline o in un file 0600):",
      seed_text,
      "",
      "# Chiave PUBBLICA (facoltativa: da incorporare nella build con VELMOR_PROVISIONING_KEYS):",
      public_text,
      "",
      "# Impronta da comunicare agli utenti per la verifica alla prima importazione:",
      key_fingerprint(public_text),
  });
}

}  // namespace velmor
