// A velmor-escrow server for end-to-end tests: its own temporary directory holding a fresh random
// server key, an enrollment token listed by digest in velmor-escrow.toml, and `listen` on a free
// loopback port; the built binary runs `serve` there and is stopped with SIGINT.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "helpers/process.hpp"

namespace velmor::test {

inline constexpr char kStartLine[] = "Velmor Escrow in ascolto su ";

// 64 lowercase hex digits of SHA-256.
std::string sha256_hex_of(std::string_view bytes);
// Standard base64 with padding.
std::string base64_of(const std::uint8_t* bytes, std::size_t size);

struct ServerOptions {
  // Extra top-level TOML lines, written before the generated keys (so they must not repeat them).
  std::string extra_config;
  // Replaces the generated `listen` text when set.
  std::optional<std::string> listen;
  // Replaces the generated enrollment_token_sha256 array (the TOML value text) when set.
  std::optional<std::string> token_list;
  // Environment of the server on top of the test's (VELMOR_LOG, ...).
  std::map<std::string, std::string> env;
  // Start the server in the constructor and wait for its start line.
  bool start = true;
};

class ServerFixture {
 public:
  explicit ServerFixture(ServerOptions options = {});
  ~ServerFixture();  // SIGINT, then SIGKILL if it does not end
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  // Starts `serve` and waits for the start line; throws std::runtime_error (with the server's
  // standard error) when the line does not come.
  void start();
  // Starts `serve` without waiting (for start-up failures).
  ServerProcess& spawn();
  // Runs the binary to its end with the fixture's configuration and environment.
  RunResult run_command(const std::vector<std::string>& args) const;

  // SIGINT and the exit status; nothing when the process did not end in time.
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  const std::string& token() const { return token_; }
  const std::string& token_sha256() const { return token_sha256_; }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  std::string public_key_text() const;
  const std::array<std::uint8_t, 32>& secret_key() const { return secret_key_; }
  std::filesystem::path database_path() const { return dir_ / "velmor-escrow.db"; }
  std::filesystem::path config_path() const { return dir_ / "velmor-escrow.toml"; }
  std::filesystem::path key_path() const { return dir_ / "server.key"; }
  // Rewrites velmor-escrow.toml; takes effect at the next start.
  void write_config(const std::string& toml) const;
  // The configuration that the fixture writes by default.
  std::string default_config() const;

  ServerProcess& process();
  bool running() const { return process_ != nullptr && process_->running(); }
  std::string out() const { return process_ ? process_->out() : std::string(); }
  std::string err() const { return process_ ? process_->err() : std::string(); }

 private:
  RunOptions run_options(std::vector<std::string> args) const;

  ServerOptions options_;
  TempDir dir_;
  int port_ = 0;
  std::string token_;
  std::string token_sha256_;
  std::array<std::uint8_t, 32> secret_key_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::unique_ptr<ServerProcess> process_;
};

// A test suite whose cases share one server with the default configuration.
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerFixture>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static int port() { return server_->port(); }
  static inline std::unique_ptr<ServerFixture> server_;
};

}  // namespace velmor::test
