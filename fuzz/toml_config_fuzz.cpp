// The TOML files the program reads, each through its command's own entry point: the first byte, even
// or odd (the seeds use "0" and "1"), picks the server configuration that `serve` loads (load_config)
// or the client.toml that `sign-config` checks and signs (cmd_sign_config, with a valid signing key,
// writing its package into a scratch folder); the rest is the file's content.
//
// A package that sign-config writes must be JSON holding the client file's text unchanged.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "config/config.hpp"
#include "keys.hpp"
#include "main/commands.hpp"

namespace {

using namespace velmor;
namespace fs = std::filesystem;

constexpr std::uint8_t kSigningSeed[32] = {
    0x11, 0x8e, 0x2a, 0xd7, 0x40, 0x93, 0x6c, 0x05, 0xf1, 0x5b, 0x3e, 0xa2, 0x77, 0x0c, 0xc9, 0x64,
    0x28, 0xbd, 0x16, 0xe3, 0x9a, 0x47, 0x02, 0xfe, 0x6d, 0x31, 0x88, 0xd5, 0x5f, 0x1a, 0xb0, 0x73,
};

[[noreturn]] void defect(const char* what, std::string_view text) {
  std::fprintf(stderr, "toml_config_fuzz: %s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// A scratch folder of this process, removed at exit.
struct Scratch {
  fs::path dir;
  std::string input;
  std::string signing_key;
  std::string package;

  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "velmor-toml-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    input = (dir / "input.toml").string();
    signing_key = (dir / "firma.key").string();
    package = (dir / "input.velmor-config").string();
    std::ofstream(signing_key) << encode_base64(kSigningSeed) << "\n";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

void check_package(const std::string& path, std::string_view client_text) {
  std::ifstream in(path, std::ios::binary);
  const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto json = nlohmann::json::parse(package, nullptr, false);
  if (json.is_discarded()) defect("a package that is not JSON", client_text);
  const auto config = json.find("config");
  if (config == json.end() || !config->is_string() || config->get<std::string>() != client_text) {
    defect("a package whose config is not the client file", client_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Scratch& s = scratch();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  write_file(s.input, text);
  if (data[0] % 2 == 0) {
    auto config = load_config(s.input);
    if (!config) (void)config.error().report();
    return 0;
  }
  std::error_code ec;
  fs::remove(s.package, ec);
  auto signed_package = cmd_sign_config({"sign-config", s.input, s.signing_key, "Organizzazione", s.package});
  if (fs::exists(s.package)) check_package(s.package, text);
  if (!signed_package) (void)signed_package.error().report();
  return 0;
}
