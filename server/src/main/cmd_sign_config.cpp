// The sign-config command: checks a client.toml, signs its text with the configuration signing key
// and writes the package. Nothing is written until every check and the signature have succeeded.
#include <toml++/toml.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/toml_error.hpp"
#include "keys.hpp"
#include "main/commands.hpp"
#include "platform/standard_streams.hpp"
#include "provision/signed_config.hpp"
#include "seal.hpp"
#include "secret.hpp"
#include "support/text_file.hpp"

namespace velmor {
namespace {

constexpr std::string_view kUsage =
    "uso: sign-config <client.toml> <file_chiave_firma> [organizzazione] [uscita.velmor-config]";
constexpr std::string_view kMissingField = "campo obbligatorio mancante in client.toml: ";
constexpr std::string_view kPackageExtension = "velmor-config";

// The client path with its file name's extension replaced by (or, without one, extended with)
// "velmor-config". Trailing separators and "." components are not part of the file name; a path
// without a file name (empty, a root, ending in "..") is used unchanged.
std::string default_output_path(const std::string& client_path) {
  // Strips trailing '/' and "." components one at a time, e.g. "dir/client.toml/./" becomes
  // "dir/client.toml/." then "dir/client.toml/" then "dir/client.toml".
  std::string_view rest = client_path;
  for (;;) {
    if (rest.ends_with('/')) {
      rest.remove_suffix(1);
    } else if (rest == "." || rest.ends_with("/.")) {
      rest.remove_suffix(1);
      // An input of "." ends here with nothing left, which the file-name test below sends back
      // unchanged.
      if (rest.empty()) break;
    } else {
      break;
    }
  }
  const std::size_t slash = rest.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (file_name.empty() || file_name == "..") return client_path;

  const std::size_t dot = file_name.rfind('.');
  std::string out(rest);
  // A dot at position 0 is not an extension, so ".env" becomes ".env.velmor-config".
  if (dot != std::string_view::npos && dot > 0) {
    // Drops the old extension but keeps its dot: for "client.toml", 11 - 6 - 1 = 4 characters go,
    // leaving "client.". The result is built from the stripped path, so trailing separators do not
    // come back.
    out.resize(rest.size() - (file_name.size() - dot - 1));
  } else {
    out += '.';
  }
  out += kPackageExtension;
  return out;
}

AppResult<std::string> read_file_named(const std::string& path) {
  return with_context(read_text_file(path), "lettura " + path);
}

// The signing key's text is read into a SecretBuffer instead of a std::string.
AppResult<SecretBuffer> read_key_file_named(const std::string& path) {
  return with_context(read_secret_text_file(path), "lettura " + path);
}

// The three settings a client cannot work without, each a non-empty string at the top level.
// Returns the server key text.
AppResult<std::string> check_client_config(const std::string& text) {
  toml::table document;
  try {
    // Parse failures arrive as a toml::parse_error exception and are turned into an error that
    // points at the first offending line and column.
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    std::string cause = frame_toml_error(text, where.line, where.column, 1, e.description());
    return err(AppError::from_chain({std::move(cause)}).context("client.toml non valido"));
  }
  std::string server_public_key;
  // Checked in this order, so only the first missing setting is named. A value of another type,
  // such as a number or a table, counts as missing.
  for (std::string_view key : {"server_url", "enrollment_token", "server_public_key"}) {
    const toml::value<std::string>* value = document[key].as_string();
    if (value == nullptr || value->get().empty()) return err(AppError(std::string(kMissingField) + std::string(key)));
    if (key == "server_public_key") server_public_key = value->get();
  }
  // Only the server key text goes back; signing later uses the file's own text, not a
  // re-serialised table.
  return server_public_key;
}

AppResult<std::uint64_t> now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before the epoch gives a negative count, which cannot become an unsigned
  // timestamp.
  if (since_epoch.count() < 0) return err(AppError("second time provided was later than self"));
  return static_cast<std::uint64_t>(seconds);
}

// Creates the file or replaces its contents.
AppResult<void> write_package(const std::string& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return err(AppError::from_os_error(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved right away, because fclose may overwrite errno; a failed write is reported in preference
  // to a failed close.
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) return err(AppError::from_os_error(write_error));
  if (!closed) return err(AppError::from_os_error(errno));
  return {};
}

AppResult<void> print_line(std::string line) {
  line += '\n';
  if (const int code = platform::write_stdout_piece(line); code != 0) return err(AppError::from_os_error(code));
  return {};
}

}  // namespace

AppResult<void> cmd_sign_config(const Args& args) {
  // args[0] is the command name, so three entries are the minimum: command, client file and key
  // file.
  if (args.size() < 3) return err(AppError(std::string(kUsage)));
  const std::string& client_path = args[1];
  const std::string& key_path = args[2];
  const std::string organization = args.size() > 3 ? args[3] : std::string();
  const std::string output_path = args.size() > 4 ? args[4] : default_output_path(client_path);

  // client.toml is read and fully checked before the key file is opened, so a bad client file
  // fails without touching the key.
  auto client_text = read_file_named(client_path);
  if (!client_text) return err(std::move(client_text).error());
  auto server_key_text = check_client_config(*client_text);
  if (!server_key_text) return err(std::move(server_key_text).error());
  // The decoded key is only a validity test and is dropped.
  if (auto decoded = decode_public_key(*server_key_text); !decoded) {
    return err(AppError::from_chain({std::string(message(decoded.error()))}).context("server_public_key non valida"));
  }

  auto key_text = read_key_file_named(key_path);
  if (!key_text) return err(std::move(key_text).error());
  auto issued_unix = now_unix_seconds();
  if (!issued_unix) return err(std::move(issued_unix).error());

  // Trimming lets a key file that ends in a newline or spaces still decode. Every failure of
  // sign_config is reported as an invalid signing key.
  auto package = sign_config(*client_text, organization, *issued_unix, trim_unicode_whitespace(key_text->view()));
  if (!package) {
    return err(AppError::from_chain({std::string(message(package.error()))}).context("chiave di firma non valida"));
  }
  if (auto written = write_package(output_path, package->to_pretty_json()); !written) return written;

  // By this point the package is already on disk: a failed print fails the command but leaves the
  // file in place.
  if (auto printed = print_line("Pacchetto firmato: " + output_path); !printed) return printed;
  return print_line("Impronta del firmatario: " + key_fingerprint(package->signer));
}

}  // namespace velmor
