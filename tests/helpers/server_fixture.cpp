/*
 * Prepares the temporary directory that a `serve` run reads, then drives that run. The constructor
 * initialises libsodium, picks the port, draws the server key pair and the enrollment token, and
 * writes the key file and the TOML configuration. All of that happens before `start()`, because
 * the server reads the configuration only at start-up. `spawn`, `start` and `stop` wrap one
 * ServerProcess held in `process_`, and `run_options` builds the command line that one-shot
 * commands and `serve` share.
 */
#include "helpers/server_fixture.hpp"

#include <signal.h>
#include <sodium.h>

#include <stdexcept>

namespace velmor::test {

namespace {

// The buffer holds size*2+1 chars because sodium_bin2hex writes a closing NUL; pop_back drops it,
// so 32 bytes give a 65-char buffer and a 64-digit result.
std::string hex_of(const std::uint8_t* bytes, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

// A TOML literal string: our temporary paths hold no single quote.
std::string toml_literal(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string sha256_hex_of(std::string_view bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_of(digest, sizeof digest);
}

// sodium_base64_ENCODED_LEN counts the closing NUL as well: 32 bytes need 45 chars, and after
// pop_back 44 remain, padding included.
std::string base64_of(const std::uint8_t* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

ServerFixture::ServerFixture(ServerOptions options) : options_(std::move(options)) {
  // libsodium must be initialised before randombytes_buf and the hashing below; the port is chosen
  // here so default_config can read port_.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  port_ = free_port();

  randombytes_buf(secret_key_.data(), secret_key_.size());
  // The public key is the Curve25519 base-point product of the random secret; the server finds
  // only the base64 secret, on one line, in server.key.
  crypto_scalarmult_base(public_key_.data(), secret_key_.data());
  dir_.write("server.key", base64_of(secret_key_.data(), secret_key_.size()) + "\n");

  std::uint8_t token_bytes[32];
  randombytes_buf(token_bytes, sizeof token_bytes);
  // The token is the 64-digit hex text, and its digest is taken over that text, not over the raw
  // bytes, so clients send the text and the server compares digests.
  token_ = hex_of(token_bytes, sizeof token_bytes);
  token_sha256_ = sha256_hex_of(token_);

  // Written before any start, since `serve` reads velmor-escrow.toml only at start-up.
  write_config(default_config());
  if (options_.start) start();
}

ServerFixture::~ServerFixture() {
  // SIGINT asks for a graceful end; if it takes longer than 10 s, process_ is destroyed right
  // after and the ServerProcess destructor sends SIGKILL.
  if (running()) {
    process_->signal(SIGINT);
    process_->wait(std::chrono::seconds(10));
  }
}

std::string ServerFixture::default_config() const {
  std::string listen = options_.listen.value_or("127.0.0.1:" + std::to_string(port_));
  std::string tokens = options_.token_list.value_or("[\"" + token_sha256_ + "\"]");
  std::string toml = options_.extra_config;
  // extra_config comes first and gets a newline when it lacks one, so the generated `listen` key
  // starts on its own line.
  if (!toml.empty() && toml.back() != '\n') toml += '\n';
  toml += "listen = " + toml_literal(listen) + "\n";
  toml += "database = " + toml_literal(database_path().string()) + "\n";
  toml += "private_key_file = " + toml_literal(key_path().string()) + "\n";
  toml += "enrollment_token_sha256 = " + tokens + "\n";
  return toml;
}

void ServerFixture::write_config(const std::string& toml) const { dir_.write("velmor-escrow.toml", toml); }

std::string ServerFixture::public_key_text() const { return base64_of(public_key_.data(), public_key_.size()); }

RunOptions ServerFixture::run_options(std::vector<std::string> args) const {
  RunOptions options;
  options.args = {"--config", config_path().string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = options_.env;
  // emplace does not overwrite, so a NO_COLOR that the test set in options_.env, even an empty
  // one, wins over this default.
  options.env.emplace("NO_COLOR", "1");
  options.cwd = dir_.path();
  return options;
}

ServerProcess& ServerFixture::spawn() {
  if (running()) throw std::runtime_error("server already running");
  // Drops the previous, already ended process before a new one takes its place, so out() and err()
  // then read the new files.
  process_.reset();
  process_ = std::make_unique<ServerProcess>(run_options({"serve"}), dir_.path());
  return *process_;
}

void ServerFixture::start() {
  spawn();
  if (!process_->wait_for_output(kStartLine)) {
    throw std::runtime_error("server did not start; stderr: " + process_->err() + " stdout: " + process_->out());
  }
}

RunResult ServerFixture::run_command(const std::vector<std::string>& args) const { return run(run_options(args)); }

std::optional<int> ServerFixture::stop(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  // A process that has already ended gets no signal; wait then only reports its stored status.
  if (process_->running()) process_->signal(SIGINT);
  return process_->wait(timeout);
}

ServerProcess& ServerFixture::process() {
  if (!process_) throw std::runtime_error("server not started");
  return *process_;
}

}  // namespace velmor::test
